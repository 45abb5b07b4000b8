/*
 * Builds the catalog configuration by laying an INI file's values over the given defaults, from
 * the shared sections to the catalog's own group, so the later read wins.
 */
#include "VeltranaPhone/gfn/catalog/GamesClientConfiguration.h"

#include "VeltranaPhone/gfn/session/SettingsFileValues.h"

#include <QRegularExpression>

namespace veltrana {

GamesClientConfiguration GamesClientConfiguration::fromSettingsFile(const QString &path, GamesClientConfiguration defaults)
{
    GamesClientConfiguration configuration = std::move(defaults);
    QSettings settings(path, QSettings::IniFormat);
    // Read before beginGroup, since inside the group the key would become
    // "Catalog/MES/webClientId". With "a" here and "b" as the catalog's clientId, the result is
    // "b".
    readNonEmptySetting(settings, QStringLiteral("MES/webClientId"), configuration.clientId);
    readNonEmptySetting(settings, QStringLiteral("CloudMatch/webClientOrigin"), configuration.webClientOrigin);
    settings.beginGroup(QStringLiteral("Catalog"));
    QString endpoint;
    readNonEmptySetting(settings, QStringLiteral("graphQLEndpoint"), endpoint);
    const QUrl endpointURL(endpoint, QUrl::StrictMode);
    // A missing key leaves an empty URL, which is invalid, so the default endpoint stays, as it
    // does for http or a URL without a host.
    if (endpointURL.isValid() && endpointURL.scheme() == QLatin1String("https") && !endpointURL.host().isEmpty())
        configuration.graphQLEndpoint = endpointURL;
    readNonEmptySetting(settings, QStringLiteral("publicListHost"), configuration.publicListHost);
    while (configuration.publicListHost.endsWith(QLatin1Char('/')))
        configuration.publicListHost.chop(1);
    readNonEmptySetting(settings, QStringLiteral("imageCDNHost"), configuration.imageCDNHost);
    readNonEmptySetting(settings, QStringLiteral("webClientOrigin"), configuration.webClientOrigin);
    readNonEmptySetting(settings, QStringLiteral("clientId"), configuration.clientId);
    QString hash;
    readNonEmptySetting(settings, QStringLiteral("appMetadataQueryHash"), hash);
    // Upper-case digits or another length do not match and leave the default hash in place.
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    if (sha256.match(hash).hasMatch())
        configuration.appMetadataQueryHash = hash;
    return configuration;
}

GamesClientConfiguration GamesClientConfiguration::fromSettingsFile(const QString &path)
{
    return fromSettingsFile(path, GamesClientConfiguration());
}

} // namespace veltrana
