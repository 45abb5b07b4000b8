/*
 * Asks the catalog service about one game, or changes whether one variant is owned, with one
 * GraphQL request per operation. The two reads first settle the VPC identifier through
 * resolveVpcId; the ownership change goes without it. After the send, each operation checks the
 * HTTP status, decodes the body and throws on GraphQL errors, in that order, before it looks at
 * the data.
 */
#include "VeltranaPhone/gfn/catalog/GamesClient.h"

#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace veltrana {

namespace {

// The id travels as a one-element array because the variable is a list, which is also why the
// callers search the reply for their id.
QJsonObject appVariables(const QString &vpcId, const QString &localeCode, const QString &appId)
{
    return {{QStringLiteral("vpcId"), vpcId},
            {QStringLiteral("locale"), localeCode},
            {QStringLiteral("appIds"), QJsonArray{appId}}};
}

// Run after an await and before the next use of a member: the client can be destroyed while the
// coroutine is suspended, and the QPointer is then null. That case ends as a cancellation too.
void throwIfCancelled(const QPointer<GamesClient> &self, const CancellationToken &cancellation)
{
    if (!self)
        throw CancellationError();
    cancellation.throwIfCancelled();
}

} // namespace

QCoro::Task<std::optional<GameInfo>> GamesClient::fetchAppData(QString token, QString appId, QString baseURL,
                                                               std::optional<QString> vpcId,
                                                               CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    cancellation.throwIfCancelled();
    const QString vpc = co_await resolveVpcId(vpcId, token, baseURL, cancellation);
    throwIfCancelled(self, cancellation);
    const HTTPResult result = co_await send(
        graphQLRequest(token, catalogquery::appDetails(), appVariables(vpc, m_localeCodeProvider(), appId)), cancellation);
    throwIfCancelled(self, cancellation);
    checkCatalogReply(result);
    const BrowseResponse reply = BrowseResponse::decode(result.body);
    throwIfGraphQLErrors(reply.errors);
    if (!reply.data || !reply.data->apps || !reply.data->apps->items)
        co_return std::nullopt;
    // Only an exact id match is mapped. A reply without apps, or with other apps alone, gives
    // nullopt, while failures throw, so a caller can tell "not found" from "could not ask".
    for (const BrowseResponse::App &item : *reply.data->apps->items) {
        if (item.id && *item.id == appId)
            co_return makeGameInfo(item, m_configuration.imageCDNHost);
    }
    co_return std::nullopt;
}

QCoro::Task<QMap<QString, GFNGameAvailability>> GamesClient::fetchAvailability(QString token, QString appId,
                                                                               QString baseURL,
                                                                               std::optional<QString> vpcId,
                                                                               CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    cancellation.throwIfCancelled();
    // Read before the first await, so the request uses the locale in force when the call was made.
    const QString localeCode = m_localeCodeProvider();
    const QString vpc = co_await resolveVpcId(vpcId, token, baseURL, cancellation);
    throwIfCancelled(self, cancellation);
    const HTTPResult result = co_await send(
        graphQLRequest(token, catalogquery::availability(), appVariables(vpc, localeCode, appId)), cancellation);
    throwIfCancelled(self, cancellation);
    checkCatalogReply(result);
    const AvailabilityResponse reply = AvailabilityResponse::decode(result.body);
    throwIfGraphQLErrors(reply.errors);
    QList<std::pair<QString, GFNGameAvailability>> pairs;
    if (reply.data && reply.data->apps && reply.data->apps->items) {
        for (const AvailabilityResponse::App &item : *reply.data->apps->items) {
            if (!item.id || *item.id != appId)
                continue;
            for (const AvailabilityResponse::Variant &variant : item.variants.value_or(QList<AvailabilityResponse::Variant>())) {
                // A variant lacking its id or its "gfn" part is left out, so its id is absent from
                // the pairs instead of carrying a made-up state.
                if (variant.id && variant.gfn)
                    pairs.append({*variant.id, *variant.gfn});
            }
            // Only the first app with the id counts; a duplicate later in the reply is not read.
            break;
        }
    }
    co_return availabilityIndex(pairs);
}

QCoro::Task<QString> GamesClient::setVariantOwned(QString token, QString variantId, bool owned,
                                                  CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    cancellation.throwIfCancelled();
    const QJsonObject variables{{QStringLiteral("cmsId"), variantId}, {QStringLiteral("locale"), m_localeCodeProvider()}};
    const HTTPResult result = co_await send(graphQLRequest(token, catalogquery::ownership(owned), variables), cancellation);
    throwIfCancelled(self, cancellation);
    checkCatalogReply(result);
    const OwnershipResponse reply = OwnershipResponse::decode(result.body);
    throwIfGraphQLErrors(reply.errors);
    std::optional<QString> appId;
    if (reply.data) {
        // The reply carries the result under the name of the mutation that was sent, so `owned`
        // picks the field here just as it picked the query above.
        const auto &changed = owned ? reply.data->addOwnedVariant : reply.data->removeOwnedVariant;
        if (changed && changed->app)
            appId = changed->app->id;
    }
    // A reply with status 200 and no GraphQL errors still counts as failed unless it names the
    // app. The trimming serves this test alone; the id is returned as received.
    if (!trimmedNonEmpty(appId))
        throw GamesError::fetchFailed(QStringLiteral("Library change did not return an app"));
    co_return *appId;
}

} // namespace veltrana
