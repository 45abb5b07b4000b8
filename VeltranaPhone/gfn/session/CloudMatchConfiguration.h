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
    // The HTTPS port of a session's own server, which the service names by its address alone.
    // A deployment whose servers listen elsewhere (a local test service without the privileged
    // port, say) names theirs.
    int sessionServerPort = 443;

    [[nodiscard]] QString domainSuffix() const { return QLatin1Char('.') + serviceDomain; }
    // "https://" and a session server's address, with the server port where it is not the
    // standard one and the address names none of its own.
    [[nodiscard]] QString serverAddressURL(const QString &serverIp) const;

    // Values from an INI file's [CloudMatch] group over `defaults` (the sign-in's "gfn-auth.ini"
    // holds it); keys missing from the file, or left empty, keep their default. Keys:
    // defaultBaseURL, serviceDomain, webClientOrigin, sessionServerPort (1 to 65535; another
    // value keeps the default). Plain HTTP is never a file's choice.
    [[nodiscard]] static CloudMatchConfiguration fromSettingsFile(const QString &path,
                                                                  CloudMatchConfiguration defaults);
    [[nodiscard]] static CloudMatchConfiguration fromSettingsFile(const QString &path);
};

// The client version this client reports to the service.
inline constexpr const char *cloudMatchClientVersion = "2.0.86.124";

} // namespace veltrana
