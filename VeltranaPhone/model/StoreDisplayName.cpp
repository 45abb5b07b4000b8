/*
 * Finds the shown name of a store by exact match in a small table, and builds one from the code
 * itself when nothing matches.
 */
#include "VeltranaPhone/model/StoreDisplayName.h"

#include "VeltranaPhone/model/TextCase.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrana {

namespace {

constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 9> knownStores{{
    {u"STEAM", u"Steam"},
    {u"EPIC_GAMES_STORE", u"Epic Games"},
    {u"GOG", u"GOG"},
    {u"EA_APP", u"EA App"},
    {u"UBISOFT", u"Ubisoft Connect"},
    {u"UPLAY", u"Ubisoft Connect"},
    {u"UBISOFT_CONNECT", u"Ubisoft Connect"},
    {u"MICROSOFT", u"Xbox"},
    {u"BATTLENET", u"Battle.net"},
}};

} // namespace

QString storeDisplayName(const QString &storeCode)
{
    // The comparison is case-sensitive, so "steam" misses the table and takes the fallback below.
    for (const auto &[code, name] : knownStores) {
        if (storeCode == QStringView(code.data(), qsizetype(code.size())))
            return QString::fromUtf16(name.data(), qsizetype(name.size()));
    }
    // QString::replace edits in place, so it needs a copy of the const argument.
    QString words = storeCode;
    return capitalizedWords(words.replace(u'_', u' '));
}

} // namespace veltrana
