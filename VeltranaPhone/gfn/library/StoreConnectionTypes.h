#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace veltrana {

// The account-linking service as the store linking uses it. The verification pages the service
// names are shown to the user as a QR code, so only https pages on these domains (or their
// subdomains) are accepted.
struct StoreConnectionContract
{
    QUrl alsBaseURL = LibrarySyncContract::defaultContract().alsBaseURL;
    // The public OAuth client identifier, sent as "client_id".
    QString clientId = QStringLiteral("vt-app");
    // Shown when the service names no verification page of its own.
    QString connectPage = QStringLiteral("https://link.gfn-service.example/connect");
    // In the order they are tried: the maker's web domain, the service's, its short-link domain.
    QStringList allowedVerificationDomains = {QStringLiteral("maker.example"), QStringLiteral("gfn-service.example"),
                                              QStringLiteral("link.gfn-service.example")};

    friend bool operator==(const StoreConnectionContract &, const StoreConnectionContract &) = default;

    [[nodiscard]] static const StoreConnectionContract &defaultContract();
    // Keys of the [StoreLinking] group: alsBaseURL (https only), clientId, connectPage and
    // allowedVerificationDomains (a comma-separated list); missing keys keep `defaults`.
    [[nodiscard]] static StoreConnectionContract fromSettingsFile(const QString &path, StoreConnectionContract defaults);
};

// A validated device authorisation for linking one store account.
struct StoreDeviceAuthorization
{
    QString deviceCode;
    QString userCode;
    QUrl verificationURL;
    QUrl verificationURLComplete;
    double expiresIn = 0; // seconds, 1 to 3600
    double interval = 0; // seconds, 1 to 60, below expiresIn

    friend bool operator==(const StoreDeviceAuthorization &, const StoreDeviceAuthorization &) = default;
};

enum class StoreTokenPollResult { pending, slowDown, linked };

// Every failure of the store-connection client that is not a cancellation. It has no texts of its
// own for users: the store connections coordinator maps the kinds to its messages.
class StoreConnectionError : public Error
{
public:
    enum class Kind { rateLimited, httpStatus, unauthorized, forbidden, schema, network, networkAmbiguous, expired, denied };

    explicit StoreConnectionError(Kind kind, std::optional<double> retryAfter = std::nullopt, int status = 0);

    [[nodiscard]] static StoreConnectionError rateLimited(std::optional<double> retryAfter)
    {
        return StoreConnectionError(Kind::rateLimited, retryAfter);
    }
    [[nodiscard]] static StoreConnectionError httpStatus(int status)
    {
        return StoreConnectionError(Kind::httpStatus, std::nullopt, status);
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::optional<double> retryAfter() const noexcept { return m_retryAfter; }
    [[nodiscard]] int status() const noexcept { return m_status; }

    friend bool operator==(const StoreConnectionError &a, const StoreConnectionError &b)
    {
        return a.m_kind == b.m_kind && a.m_retryAfter == b.m_retryAfter && a.m_status == b.m_status;
    }

private:
    Kind m_kind;
    std::optional<double> m_retryAfter;
    int m_status = 0;
};

} // namespace veltrana
