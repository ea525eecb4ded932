#ifndef ZU_SRC_BASE_TRANSLATE_H
#define ZU_SRC_BASE_TRANSLATE_H

// The short form of the translation lookup used in the libraries' own
// sources and tests. It stays out of the installed headers, so that an
// application's own _ (gettext's, for one) is not disturbed. The build
// includes this header in front of every library and test source.

#include <zu/base/intl.h>

#ifndef _
#define _(s) zuGetTranslation(s)
#endif

#endif
