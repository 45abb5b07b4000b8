/*
 * Lays the [MES] group of an INI file over a set of defaults key by key, so a partial file still
 * gives a complete configuration.
 */
#include "VeltranaPhone/gfn/session/MESConfiguration.h"

#include "VeltranaPhone/gfn/session/SettingsFileValues.h"

namespace veltrana {

MESConfiguration MESConfiguration::fromSettingsFile(const QString &path, MESConfiguration defaults)
{
    MESConfiguration configuration = std::move(defaults);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("MES"));
    readNonEmptySetting(settings, QStringLiteral("membershipHost"), configuration.membershipHost);
    readNonEmptySetting(settings, QStringLiteral("webClientId"), configuration.webClientId);
    readNonEmptySetting(settings, QStringLiteral("webClientOrigin"), configuration.webClientOrigin);
    readNonEmptySetting(settings, QStringLiteral("defaultVpcId"), configuration.defaultVpcId);
    bool numeric = false;
    const int port = settings.value(QStringLiteral("membershipPort")).toInt(&numeric);
    // A missing or non-numeric value leaves `numeric` false. Numbers outside the range, such as 0
    // or 70000, are ignored too, so the file cannot set a default port back to 0.
    if (numeric && port >= 1 && port <= 65535)
        configuration.membershipPort = port;
    return configuration;
}

MESConfiguration MESConfiguration::fromSettingsFile(const QString &path)
{
    return fromSettingsFile(path, MESConfiguration());
}

} // namespace veltrana
