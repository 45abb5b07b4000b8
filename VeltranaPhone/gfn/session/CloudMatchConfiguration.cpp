/*
 * Overlays an INI file's values on a set of defaults and turns a session server's bare address
 * into an HTTPS URL. The file can't change `requireHTTPS`, which stays as the defaults have it.
 */
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"

#include "VeltranaPhone/gfn/session/SettingsFileValues.h"

namespace veltrana {

CloudMatchConfiguration CloudMatchConfiguration::fromSettingsFile(const QString &path, CloudMatchConfiguration defaults)
{
    CloudMatchConfiguration configuration = std::move(defaults);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("CloudMatch"));
    readNonEmptySetting(settings, QStringLiteral("defaultBaseURL"), configuration.defaultBaseURL);
    // The base URL carries no trailing "/": the request paths are appended to it.
    while (configuration.defaultBaseURL.endsWith(QLatin1Char('/')))
        configuration.defaultBaseURL.chop(1);
    readNonEmptySetting(settings, QStringLiteral("serviceDomain"), configuration.serviceDomain);
    readNonEmptySetting(settings, QStringLiteral("webClientOrigin"), configuration.webClientOrigin);
    // `numeric` stays false for a missing key or for text that isn't a number, so the default port
    // survives. Values such as 0 or 70000 parse but fail the range check, with the same result.
    bool numeric = false;
    const int port = settings.value(QStringLiteral("sessionServerPort")).toInt(&numeric);
    if (numeric && port >= 1 && port <= 65535)
        configuration.sessionServerPort = port;
    return configuration;
}

QString CloudMatchConfiguration::serverAddressURL(const QString &serverIp) const
{
    // An address with a colon already names its port (the replies' "host:port" form).
    if (sessionServerPort == 443 || serverIp.contains(QLatin1Char(':')))
        return QStringLiteral("https://") + serverIp;
    return QStringLiteral("https://") + serverIp + QLatin1Char(':') + QString::number(sessionServerPort);
}

CloudMatchConfiguration CloudMatchConfiguration::fromSettingsFile(const QString &path)
{
    return fromSettingsFile(path, CloudMatchConfiguration());
}

} // namespace veltrana
