/*
 * Builds the sign-in configuration by laying an INI file over a set of defaults, and derives two
 * things from the result: the scope that separates the stored accounts of different deployments,
 * and the list of extra certificate authorities. Reading the settings does not open the
 * certificate file; a bad path shows only when trustedCertificates is called.
 */
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"

#include "VeltranaPhone/gfn/auth/GFNAuthConfigurationError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>

namespace veltrana {

namespace {

// Presence of the key decides, not its content: a key with an empty value overwrites the default
// with an empty string.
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
        // An empty value removes a secret that came with the defaults, so the field never holds an
        // empty string read from the file.
        configuration.clientSecret = secret.isEmpty() ? std::nullopt : std::optional<QString>(secret);
    }
    if (settings.contains(QStringLiteral("refreshRetryDelaySeconds"))) {
        bool ok = false;
        const int seconds = settings.value(QStringLiteral("refreshRetryDelaySeconds")).toInt(&ok);
        // Zero, negative numbers and text such as "abc" keep the default delay, so the file cannot
        // cause retries without a pause.
        if (ok && seconds > 0)
            configuration.refreshRetryDelay = std::chrono::seconds(seconds);
    }
    if (settings.contains(QStringLiteral("trustedCertificatesFile"))) {
        const QString file = settings.value(QStringLiteral("trustedCertificatesFile")).toString();
        // With settings in /etc/app/gfn-auth.ini, "ca.pem" becomes /etc/app/ca.pem, whatever the
        // working directory is; an absolute path stays as it is. An empty value clears the
        // default.
        configuration.trustedCertificatesFile =
            file.isEmpty() ? QString() : QFileInfo(path).absoluteDir().absoluteFilePath(file);
    }
    return configuration;
}

GFNAuthConfiguration GFNAuthConfiguration::fromSettingsFile(const QString &path)
{
    return fromSettingsFile(path, GFNAuthConfiguration());
}

QString GFNAuthConfiguration::credentialScope() const
{
    const GFNAuthConfiguration builtIn;
    // A change to any one of these three gives the deployment its own scope; the other settings,
    // the client secret among them, have no influence.
    if (loginServiceBaseURL == builtIn.loginServiceBaseURL && primaryClientID == builtIn.primaryClientID
        && serviceDiscoveryURL == builtIn.serviceDiscoveryURL)
        return {};
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The line break after each part marks where it ends, so "ab" with "c" and "a" with "bc" give
    // different digests. A trailing slash on the login address makes no difference to the digest.
    for (const QString &part : {loginServiceBaseURL.toString(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash),
                                serviceDiscoveryURL.toString(QUrl::NormalizePathSegments), primaryClientID}) {
        digest.addData(part.toUtf8());
        digest.addData(QByteArrayView("\n"));
    }
    // The first 16 hex digits, 8 of the 32 digest bytes. Changing the parts, their order or this
    // length moves existing accounts to another scope.
    return QString::fromLatin1(digest.result().toHex().left(16));
}

QList<QSslCertificate> GFNAuthConfiguration::trustedCertificates() const
{
    if (trustedCertificatesFile.isEmpty())
        return {};
    QFile file(trustedCertificatesFile);
    if (!file.open(QIODevice::ReadOnly))
        throw GFNAuthConfigurationError::unreadableCertificates(trustedCertificatesFile);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        throw GFNAuthConfigurationError::noCertificates(trustedCertificatesFile);
    return certificates;
}

GFNAuthConfiguration GFNAuthConfiguration::standard()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // A missing file is no error: QSettings then holds no keys and the built-in defaults stand.
    return fromSettingsFile(QDir(folder).filePath(QStringLiteral("gfn-auth.ini")));
}

} // namespace veltrana
