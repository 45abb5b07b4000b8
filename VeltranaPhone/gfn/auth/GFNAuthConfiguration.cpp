#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace veltrana {

namespace {

void readText(const QSettings &settings, const QString &key, QString &field)
{
    if (settings.contains(key))
        field = settings.value(key).toString();
}

void readURL(const QSettings &settings, const QString &key, QUrl &field)
{
    if (settings.contains(key))
        field = QUrl(settings.value(key).toString());
}

} // namespace

GFNAuthConfiguration GFNAuthConfiguration::fromSettingsFile(const QString &path, GFNAuthConfiguration defaults)
{
    GFNAuthConfiguration configuration = std::move(defaults);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("GFNAuth"));
    readURL(settings, QStringLiteral("serviceDiscoveryURL"), configuration.serviceDiscoveryURL);
    readURL(settings, QStringLiteral("loginServiceBaseURL"), configuration.loginServiceBaseURL);
    readText(settings, QStringLiteral("primaryClientID"), configuration.primaryClientID);
    readText(settings, QStringLiteral("secondaryClientID"), configuration.secondaryClientID);
    readText(settings, QStringLiteral("loginOrigin"), configuration.loginOrigin);
    readText(settings, QStringLiteral("partnerDisplayName"), configuration.partnerDisplayName);
    readText(settings, QStringLiteral("deviceDisplayName"), configuration.deviceDisplayName);
    readText(settings, QStringLiteral("nvidiaIdpId"), configuration.nvidiaIdpId);
    readText(settings, QStringLiteral("defaultStreamingServiceUrl"), configuration.defaultStreamingServiceUrl);
    if (settings.contains(QStringLiteral("clientSecret"))) {
        const QString secret = settings.value(QStringLiteral("clientSecret")).toString();
        configuration.clientSecret = secret.isEmpty() ? std::nullopt : std::optional<QString>(secret);
    }
    if (settings.contains(QStringLiteral("refreshRetryDelaySeconds"))) {
        bool ok = false;
        const int seconds = settings.value(QStringLiteral("refreshRetryDelaySeconds")).toInt(&ok);
        if (ok && seconds > 0)
            configuration.refreshRetryDelay = std::chrono::seconds(seconds);
    }
    return configuration;
}

GFNAuthConfiguration GFNAuthConfiguration::fromSettingsFile(const QString &path)
{
    return fromSettingsFile(path, GFNAuthConfiguration());
}

GFNAuthConfiguration GFNAuthConfiguration::standard()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return fromSettingsFile(QDir(folder).filePath(QStringLiteral("gfn-auth.ini")));
}

} // namespace veltrana
