#ifndef ZU_BASE_INTL_H
#define ZU_BASE_INTL_H

#include <zu/base/defs.h>

#include <map>
#include <string>

// A message catalogue: translations of original (English) message texts.
class ZU_BASE_API zuLocale
{
public:
    zuLocale();
    ~zuLocale();

    // Adds or replaces the translation of orig. Null arguments are ignored.
    void AddTranslation(const char* orig, const char* translation);
    // The translation of orig, or orig itself when the catalogue has none.
    // The pointer stays valid while the catalogue lives and the entry is
    // not replaced.
    const char* GetString(const char* orig) const;

private:
    std::map<std::string, std::string> m_catalogue;
};

// The catalogue in use, or null when none is loaded. The caller of
// zuSetLocale keeps ownership and keeps the catalogue alive while it is set;
// zuSetLocale(nullptr) removes it. Set it before other threads translate.
ZU_BASE_API zuLocale* zuGetLocale();
ZU_BASE_API void zuSetLocale(zuLocale* locale);

// The translation of s in the current catalogue; s itself without one.
// (The libraries' own sources write it as _(s); that short name is theirs
// alone and is not defined for applications, which may have their own.)
ZU_BASE_API const char* zuGetTranslation(const char* s);

#endif
