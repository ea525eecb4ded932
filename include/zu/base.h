#ifndef ZU_BASE_H
#define ZU_BASE_H

// Every public header of the base library.

#include <zu/base/defs.h>

#include <zu/base/app.h>
#include <zu/base/arrstr.h>
#include <zu/base/datetime.h>
#include <zu/base/event.h>
#include <zu/base/evtloop.h>
#include <zu/base/intl.h>
#include <zu/base/ipcbase.h>
#include <zu/base/list.h>
#include <zu/base/log.h>
#include <zu/base/module.h>
#include <zu/base/object.h>
#include <zu/base/string.h>
#include <zu/base/thread.h>
#include <zu/base/tokenzr.h>
#include <zu/base/utils.h>

// Streams, files, the virtual file system, data streams, URIs and hashing.
#include <zu/base/datstrm.h>
#include <zu/base/file.h>
#include <zu/base/filename.h>
#include <zu/base/filesys.h>
#include <zu/base/hash.h>
#include <zu/base/stream.h>
#include <zu/base/uri.h>
#include <zu/base/wfstream.h>

#endif
