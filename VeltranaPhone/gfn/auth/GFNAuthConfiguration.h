#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace veltrana {

// The service addresses and client identities of the NVIDIA sign-in. They belong to the
// deployment, not to the code: nothing secret is built in, and an address or identifier left
// empty here must come from the settings file (a request to an empty address fails as a bad URL).
struct GFNAuthConfiguration
{
    // The GFN service-URL discovery endpoint ("/v1/serviceUrls").
    QUrl serviceDiscoveryURL;
    // Base of "/device/authorize", "/token", "/client_token" and "/userinfo".
    QUrl loginServiceBaseURL;
    QString primaryClientID;
    QString secondaryClientID;
    // The Origin header of the token, client-token and user-info requests.
    QString loginOrigin;
    // What the provider with code "BPC" is called on the sign-in screen.
    QString partnerDisplayName = QStringLiteral("NVIDIA Partner");
    // How this device appears in the account's list of signed-in devices.
    QString deviceDisplayName = QStringLiteral("Veltrana on Linux");
    // The built-in NVIDIA provider, used when discovery yields none.
    QString nvidiaIdpId;
    QString defaultStreamingServiceUrl;
    // Sent as "client_secret" with the token requests only when configured.
    std::optional<QString> clientSecret;
    // After a renewal that failed for a passing reason (offline, time-out, 5xx) the account is
    // kept and renewal is tried again after this long.
    std::chrono::seconds refreshRetryDelay{60};
    // A PEM file of certificate authorities trusted besides the system's, for every TLS peer of
    // the service (login, session service, membership, signaling); none when empty. A private
    // deployment or a local test service names its own authority here.
    QString trustedCertificatesFile;

    // Which deployment's credentials these are: empty for the built-in service, otherwise a
    // short digest of the login service's address and the client identity (the secure store
    // keeps each deployment's account apart under it). Nothing secret goes into it.
    [[nodiscard]] QString credentialScope() const;

    // The authorities of `trustedCertificatesFile`; empty when none is configured. Throws
    // GFNAuthConfigurationError when the file cannot be read or holds no certificate, so a
    // mistyped path fails loudly instead of as a TLS error at the first request.
    [[nodiscard]] QList<QSslCertificate> trustedCertificates() const;

    // Values from an INI file's [GFNAuth] group over `defaults`; keys missing from the file keep
    // their default. Keys: serviceDiscoveryURL, loginServiceBaseURL, primaryClientID,
    // secondaryClientID, loginOrigin, partnerDisplayName, deviceDisplayName, nvidiaIdpId,
    // defaultStreamingServiceUrl, clientSecret, refreshRetryDelaySeconds, trustedCertificatesFile
    // (a relative path is taken from the settings file's folder).
    [[nodiscard]] static GFNAuthConfiguration fromSettingsFile(const QString &path,
                                                               GFNAuthConfiguration defaults);
    [[nodiscard]] static GFNAuthConfiguration fromSettingsFile(const QString &path);
    // The settings file the application reads: "gfn-auth.ini" in the user's config folder.
    [[nodiscard]] static GFNAuthConfiguration standard();
};

} // namespace veltrana
