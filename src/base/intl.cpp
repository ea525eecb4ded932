/*
 * Looks strings up in the catalogue of one process-wide current locale; without a locale or a
 * translation the original comes back, and null gives "".
 */
#include <zu/base/intl.h>

#include <atomic>

namespace
{

std::atomic<zuLocale*> g_locale{nullptr};

}

zuLocale::zuLocale() = default;

zuLocale::~zuLocale()
{
    // Resets the global pointer only if it still names this object, so a locale set later stays
    // current.
    zuLocale* self = this;
    g_locale.compare_exchange_strong(self, nullptr);
}

void zuLocale::AddTranslation(const char* orig, const char* translation)
{
    if (!orig || !translation)
        return;
    m_catalogue[orig] = translation;
}

const char* zuLocale::GetString(const char* orig) const
{
    if (!orig)
        return "";
    auto it = m_catalogue.find(orig);
    return it == m_catalogue.end() ? orig : it->second.c_str();
}

zuLocale* zuGetLocale()
{
    return g_locale.load();
}

void zuSetLocale(zuLocale* locale)
{
    g_locale.store(locale);
}

const char* zuGetTranslation(const char* s)
{
    zuLocale* locale = g_locale.load();
    if (!locale)
        return s ? s : "";
    return locale->GetString(s);
}
