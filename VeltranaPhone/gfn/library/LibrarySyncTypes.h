#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <limits>
#include <optional>

namespace veltrana {

// Where the library-sync client sends its requests and the public identifiers it sends with them.
// The defaults are placeholders on the reserved service domain; the deployment (or a test) reads
// the real ones from the [LibrarySync] group of the sign-in's settings file.
struct LibrarySyncContract
{
    // The apps GraphQL endpoint of the two persisted-query GETs.
    QUrl lcarsURL = QUrl(QStringLiteral("https://apps.gfn-service.example/graphql"));
    // The account-linking service, without a path: the sync trigger and the store linking.
    QUrl alsBaseURL = QUrl(QStringLiteral("https://als.gfn-service.example"));
    QString clientId = QStringLiteral("00000000-0000-4000-8000-000000000000");
    QString staticAppDataHash = QString(64, QLatin1Char('0'));
    QString userAccountHash = QString(64, QLatin1Char('0'));
    // "Origin", and with "/" the "Referer", of the GraphQL GETs.
    QString webClientOrigin = QStringLiteral("https://play.gfn-service.example");

    friend bool operator==(const LibrarySyncContract &, const LibrarySyncContract &) = default;

    [[nodiscard]] static const LibrarySyncContract &defaultContract();
    // Keys of the [LibrarySync] group: lcarsURL and alsBaseURL (https only: a token goes
    // there), clientId, staticAppDataHash, userAccountHash (64 lower-case hexadecimal digits) and
    // webClientOrigin; missing or invalid keys keep `defaults`.
    [[nodiscard]] static LibrarySyncContract fromSettingsFile(const QString &path, LibrarySyncContract defaults);
};

// The service's sync verdict for one store account.
struct ProviderAccountSyncState
{
    enum class Kind { unknown, success, failed, denied, profileNotCreated };

    Kind kind = Kind::unknown;
    // Only for `unknown`: the service's text when it sent one that matched no other case.
    std::optional<QString> unknownText;

    [[nodiscard]] static ProviderAccountSyncState fromRawState(const std::optional<QString> &rawState);
    friend bool operator==(const ProviderAccountSyncState &, const ProviderAccountSyncState &) = default;
};

struct ProviderSyncSnapshot
{
    QString providerCode; // normalised
    std::optional<qint64> totalSyncedGames;
    ProviderAccountSyncState state;
    std::optional<QDateTime> syncDate;

    friend bool operator==(const ProviderSyncSnapshot &, const ProviderSyncSnapshot &) = default;
};

inline constexpr qint64 undefinedStoreSortOrder = std::numeric_limits<qint64>::max();

// One linked store library, as the library refresh uses it.
struct ConnectedGameLibrary
{
    QString code;
    QString displayName;
    std::optional<QString> accountDisplayName;
    std::optional<QUrl> iconURL;
    bool supportsSync = false;
    qint64 sortOrder = undefinedStoreSortOrder;
    ProviderSyncSnapshot snapshot;

    [[nodiscard]] const QString &id() const { return code; }
    friend bool operator==(const ConnectedGameLibrary &, const ConnectedGameLibrary &) = default;
};

// One store as the store-connections page shows it.
struct StoreConnection
{
    QString code;
    QString displayName;
    std::optional<QString> accountDisplayName;
    std::optional<QUrl> iconURL;
    bool isConnected = false;
    bool requiresReconnect = false;
    bool supportsLinking = false;
    bool supportsSync = false;
    bool supportsAutomaticSignIn = false;
    bool isExpired = false;
    qint64 sortOrder = undefinedStoreSortOrder;
    std::optional<ProviderSyncSnapshot> snapshot;

    [[nodiscard]] const QString &id() const { return code; }
    friend bool operator==(const StoreConnection &, const StoreConnection &) = default;
};

// Every failure of the library-sync client that is not a cancellation; what() is the fixed
// English description.
class LibrarySyncError : public Error
{
public:
    enum class Kind { rateLimited, httpStatus, unauthorized, forbidden, schema, network, networkAmbiguous };

    [[nodiscard]] static LibrarySyncError rateLimited(std::optional<double> retryAfterSeconds);
    [[nodiscard]] static LibrarySyncError httpStatus(int status);
    [[nodiscard]] static LibrarySyncError unauthorized();
    [[nodiscard]] static LibrarySyncError forbidden();
    [[nodiscard]] static LibrarySyncError schema();
    [[nodiscard]] static LibrarySyncError network();
    [[nodiscard]] static LibrarySyncError networkAmbiguous();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::optional<double> retryAfter() const noexcept { return m_retryAfter; }
    [[nodiscard]] int status() const noexcept { return m_status; }

    friend bool operator==(const LibrarySyncError &a, const LibrarySyncError &b)
    {
        return a.m_kind == b.m_kind && a.m_retryAfter == b.m_retryAfter && a.m_status == b.m_status;
    }

private:
    LibrarySyncError(Kind kind, QString text, std::optional<double> retryAfter = std::nullopt, int status = 0);

    Kind m_kind;
    std::optional<double> m_retryAfter;
    int m_status = 0;
};

// Trimmed of Unicode white space at both ends, then upper-cased without regard to the locale.
[[nodiscard]] QString canonicalStoreCode(const QString &code);

} // namespace veltrana
