#pragma once

#include <QString>

namespace veltrana {

// Where the session service lives and how this client names itself to it. The real values belong
// to the deployment's configuration; the defaults are placeholders on a reserved domain, so an
// unconfigured build never sends a token anywhere real. Tests point them at a loopback server.
struct CloudMatchConfiguration
{
    // "https://" and a host, no trailing "/".
    QString defaultBaseURL = QStringLiteral("https://prod.session.gfn-service.example");
    // Every zone host ends with "." and this; the session token goes only to this host and its
    // subdomains.
    QString serviceDomain = QStringLiteral("gfn-service.example");
    QString webClientOrigin = QStringLiteral("https://play.gfn-service.example");
    // Off only for tests against a plain-HTTP loopback server.
    bool requireHTTPS = true;

    [[nodiscard]] QString domainSuffix() const { return QLatin1Char('.') + serviceDomain; }

    // Values from an INI file's [CloudMatch] group over `defaults` (the sign-in's "gfn-auth.ini"
    // holds it); keys missing from the file, or left empty, keep their default. Keys:
    // defaultBaseURL, serviceDomain, webClientOrigin. Plain HTTP is never a file's choice.
    [[nodiscard]] static CloudMatchConfiguration fromSettingsFile(const QString &path,
                                                                  CloudMatchConfiguration defaults);
    [[nodiscard]] static CloudMatchConfiguration fromSettingsFile(const QString &path);
};

// The client version this client reports to the service.
inline constexpr const char *cloudMatchClientVersion = "2.0.86.124";

} // namespace veltrana
