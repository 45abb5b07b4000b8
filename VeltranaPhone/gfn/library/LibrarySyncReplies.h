#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// The records of the library-sync service's two GraphQL replies. A wrong type anywhere, also
// inside one element of a list, fails the whole reply with JSONDecodeError.

struct AppStoreFeature
{
    std::optional<QString> typeName; // "__typename"
    std::optional<bool> supported;
};

struct AppStoreDefinition
{
    QString store;
    std::optional<QString> label;
    std::optional<qint64> sortOrder;
    std::optional<QString> smallImageURL;
    QList<AppStoreFeature> features;

    // The feature is listed with `supported` present and true.
    [[nodiscard]] bool supports(const QString &feature) const;
};

struct AccountSyncingData
{
    std::optional<qint64> totalNumberOfSyncedGfnGames;
    std::optional<QString> syncState;
    std::optional<QDateTime> syncDate;
};

struct AccountLinkingData
{
    std::optional<QString> userDisplayName;
    std::optional<qint64> expiresIn;
    std::optional<AccountSyncingData> accountSyncingData;
};

struct StoreData
{
    QString store;
    std::optional<AccountLinkingData> accountLinkingData;
};

struct GraphQLErrorCode
{
    std::optional<QString> code; // extensions.code
};

template <typename Payload>
struct GraphQLReply
{
    std::optional<Payload> data;
    std::optional<QList<GraphQLErrorCode>> errors;
};

// data.appStoreDefinitions, absent when `data` or the member is.
using StaticAppDataReply = GraphQLReply<std::optional<QList<AppStoreDefinition>>>;
// data.userAccount.storesData, absent when `data` or `userAccount` is.
using UserAccountReply = GraphQLReply<std::optional<QList<StoreData>>>;

[[nodiscard]] StaticAppDataReply decodeStaticAppDataReply(const QByteArray &body);
[[nodiscard]] UserAccountReply decodeUserAccountReply(const QByteArray &body);

// An integer given as a JSON number or as decimal text with an optional sign and nothing else.
[[nodiscard]] std::optional<qint64> flexibleInt(const QJsonValue &value);
// Unix time as a number or numeric text (milliseconds above 10^10), or an ISO-8601 date-time.
[[nodiscard]] std::optional<QDateTime> flexibleDate(const QJsonValue &value);

// Nothing for an absent or empty list; otherwise LibrarySyncError unauthorized, forbidden or schema.
void checkGraphQLErrors(const std::optional<QList<GraphQLErrorCode>> &errors);

} // namespace veltrana
