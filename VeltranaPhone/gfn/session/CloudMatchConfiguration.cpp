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
    return configuration;
}

CloudMatchConfiguration CloudMatchConfiguration::fromSettingsFile(const QString &path)
{
    return fromSettingsFile(path, CloudMatchConfiguration());
}

} // namespace veltrana
