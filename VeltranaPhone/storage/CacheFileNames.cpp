/*
 * Builds the names of the cache files and recognises the names that cleanup may remove. A name is
 * made of a kind, a version, a scope and the .json suffix.
 */
#include "VeltranaPhone/storage/CacheFileNames.h"

#include "VeltranaPhone/storage/AccountScope.h"

namespace veltrana::cachefiles {

namespace {

const QString jsonSuffix = QStringLiteral(".json");
const QString catalogV3Prefix = QStringLiteral("gfn.catalog.v3.");

bool hasPrefixAndSuffix(const QString &name, const QString &prefix)
{
    return name.startsWith(prefix) && name.endsWith(jsonSuffix);
}

} // namespace

QString catalogFileName(const QString &localeCode, const std::optional<QString> &vpcId)
{
    return catalogV3Prefix + cacheScopeToken(localeCode, vpcId) + jsonSuffix;
}

QString metadataFileName(const QString &localeCode, const QString &vpcId)
{
    return QStringLiteral("gfn.metadata.v1.") + cacheScopeToken(localeCode, vpcId) + jsonSuffix;
}

QString libraryFileName(const QString &accountScope)
{
    return QStringLiteral("gfn.library.v2.") + accountScope + jsonSuffix;
}

// The two version-1 names are matched exactly, the version-2 catalogs and refresh files by prefix
// and suffix.
bool isLegacyCacheFile(const QString &name)
{
    if (name == QStringLiteral("gfn.catalog.v1.json") || name == QStringLiteral("gfn.library.v1.json"))
        return true;
    if (hasPrefixAndSuffix(name, QStringLiteral("gfn.catalog.v2.")) || hasPrefixAndSuffix(name, QStringLiteral("gfn.refresh.")))
        return true;
    // The prefix and the suffix must not overlap: "gfn.catalog.v3.json" has no middle part.
    if (!hasPrefixAndSuffix(name, catalogV3Prefix) || name.size() < catalogV3Prefix.size() + jsonSuffix.size())
        return false;
    // For "gfn.catalog.v3.a.b.json" the 15-character prefix and 5-character suffix leave "a.b",
    // whose dot marks it as legacy; with "ab" in the middle the file is kept as current.
    const QStringView middle =
        QStringView(name).mid(catalogV3Prefix.size(), name.size() - catalogV3Prefix.size() - jsonSuffix.size());
    return middle.contains(u'.');
}

// The prefixes carry no version, so this covers current files as well as everything
// isLegacyCacheFile accepts.
bool isClearedByCacheClearing(const QString &name)
{
    for (const char *prefix : {"gfn.catalog.", "gfn.library.", "gfn.metadata.", "gfn.refresh."}) {
        if (hasPrefixAndSuffix(name, QString::fromLatin1(prefix)))
            return true;
    }
    return false;
}

} // namespace veltrana::cachefiles
