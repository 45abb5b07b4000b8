/*
 * Pages through the catalog's GraphQL browse and recovers when the service refuses a page size or
 * a part of the query. fetchCatalog and searchCatalog settle locale and VPC identifier, then hand
 * over to browseCatalogWithFallback, which runs browseCatalog with one page size and query form at
 * a time and picks the next attempt from the kind of error. fetchCatalog also merges in the public
 * game list, whose failure is tolerated. An attempt starts again from the first page, so pages
 * gathered by a failed one are dropped.
 */
#include "VeltranaPhone/gfn/catalog/GamesClient.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/catalog/CatalogBrowsePage.h"
#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <QPointer>
#include <QSet>

namespace veltrana {

namespace {

// The name breaks ties in the relevance order and is the whole order when there is no search text.
const QString nameOrder = QStringLiteral("sortName:ASC");
const QString relevanceOrder = QStringLiteral("itemMetadata.relevance:DESC,sortName:ASC");

// 401 needs no mention here: browseCatalog reports it as unauthorized, not as httpStatus, so it
// never starts a retry. A status of 0 (a reply that is not HTTP) and 5xx fall outside the range
// and go to the caller.
bool retriesWithSmallerPage(const GamesError &error)
{
    const int status = error.statusCode();
    return error.kind() == GamesError::Kind::httpStatus && status >= 400 && status <= 499 && status != 403;
}

} // namespace

QCoro::Task<QList<GameInfo>> GamesClient::fetchCatalog(QString token, QString baseURL, std::optional<QString> vpcId,
                                                       CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    // Taken once, so that all pages and retries of this load are in one language even if the
    // user's locale changes meanwhile.
    const QString localeCode = m_localeCodeProvider();
    const QString vpc = co_await resolveVpcId(vpcId, token, baseURL, cancellation);
    if (!self)
        throw CancellationError();

    // The public list runs beside the browse and is cancelled with the caller, or when the
    // browse fails and its answer is no longer wanted.
    CancellationSource publicListCancellation;
    // Held in a named local so that the registration lasts as long as this coroutine; the lambda
    // is mutable because it cancels its own copy of the source.
    const CancellationRegistration forward =
        cancellation.onCancel([source = publicListCancellation]() mutable { source.cancel(); });
    // A QCoro task starts running when it is called, so this request is already under way while
    // the browse below is awaited.
    QCoro::Task<QList<GameInfo>> publicList = fetchPublicGameList(publicListCancellation.token());

    QList<GameInfo> browsed;
    // The failure is stored because a coroutine cannot await inside a catch block, and the public
    // list has still to be awaited before the error goes out.
    std::exception_ptr browseFailure;
    try {
        browsed = co_await browseCatalogWithFallback(token, vpc, localeCode, QJsonObject(), std::nullopt,
                                                     catalogPageLimit, BrowseQueryForm(), cancellation);
    } catch (...) {
        browseFailure = std::current_exception();
    }
    // Cancelling comes before the await below; otherwise a failed browse would be reported only
    // after the public list had run to its end.
    if (browseFailure)
        publicListCancellation.cancel();
    QList<GameInfo> publicGames;
    try {
        publicGames = co_await std::move(publicList);
    } catch (...) {
        // The public list only adds to the catalog; without it the browse stands alone.
    }
    // The browse error goes first, ahead of the check for a destroyed client, so the caller sees
    // the real cause.
    if (browseFailure)
        std::rethrow_exception(browseFailure);
    if (!self)
        throw CancellationError();
    co_return mergeCatalogGames(std::move(browsed), publicGames);
}

QCoro::Task<QList<GameInfo>> GamesClient::searchCatalog(QString token, QString searchText, QString baseURL,
                                                        std::optional<QString> vpcId, CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    const QString localeCode = m_localeCodeProvider();
    const QString vpc = co_await resolveVpcId(vpcId, token, baseURL, cancellation);
    if (!self)
        throw CancellationError();
    co_return co_await browseCatalogWithFallback(token, vpc, localeCode, QJsonObject(), searchText, catalogPageLimit,
                                                 BrowseQueryForm(), cancellation);
}

// One pass tries pages of 500 and, where that may help, pages of 200; a schema error then removes
// one part of the query for the next pass. The page limit stays the same, so the smaller size also
// reaches less far: with 15 pages, 7,500 entries at 500 but 3,000 at 200.
QCoro::Task<QList<GameInfo>> GamesClient::browseCatalogWithFallback(QString token, QString vpcId, QString localeCode,
                                                                    QJsonObject filters,
                                                                    std::optional<QString> searchText, int pageLimit,
                                                                    BrowseQueryForm form,
                                                                    CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    // Each pass switches one part of the query off for good, so there are at most four.
    for (;;) {
        std::optional<GamesError> schemaFailure;
        // Both outcomes are only noted inside the handler, since the second browse is an await and
        // cannot stand in a catch block.
        bool trySmallerPage = false;
        try {
            QList<GameInfo> games = co_await browseCatalog(token, vpcId, localeCode, filters, searchText, pageLimit,
                                                           largePageSize, form, cancellation);
            if (!games.isEmpty())
                co_return games;
            trySmallerPage = true;
        } catch (const GamesError &error) {
            if (retriesWithSmallerPage(error))
                trySmallerPage = true;
            else if (error.kind() == GamesError::Kind::graphql)
                schemaFailure = error;
            else
                throw;
        }
        if (!self)
            throw CancellationError();
        if (trySmallerPage) {
            try {
                // This answer is final even when it is empty. Only a GraphQL error leads on to a
                // changed query; another error ends the ladder.
                co_return co_await browseCatalog(token, vpcId, localeCode, filters, searchText, pageLimit,
                                                 smallPageSize, form, cancellation);
            } catch (const GamesError &error) {
                if (error.kind() != GamesError::Kind::graphql)
                    throw;
                schemaFailure = error;
            }
            if (!self)
                throw CancellationError();
        }

        // schemaFailure is set whenever control gets here: the first attempt stored it, or the
        // second one did, and the other paths have returned or thrown.
        const QString &message = schemaFailure->message();
        // One part goes per pass, the first that matches. Testing the flag as well as the message
        // guarantees an end: if the service still complains about genres after they were removed,
        // this branch is skipped and, unless another one matches, the error is thrown.
        if (form.includeGenres && message.contains(QLatin1String("genre"), Qt::CaseInsensitive)) {
            qCCritical(lcGames).noquote() << "[GamesClient] browse genres unavailable; retrying compatible query";
            form.includeGenres = false;
        } else if (form.includeSubscriptions && isMissingFieldError(message, u"subscriptions")) {
            qCCritical(lcGames).noquote() << "[GamesClient] browse subscriptions unavailable; retrying compatible query";
            form.includeSubscriptions = false;
        } else if (form.includeInstallToPlay && isMissingInstallToPlayFieldError(message)) {
            qCCritical(lcGames).noquote()
                << "[GamesClient] Install-to-Play metadata unavailable; retrying compatible query";
            form.includeInstallToPlay = false;
        } else {
            throw *schemaFailure;
        }
    }
}

// Collects up to pageLimit pages into one list without duplicates, in the order of the service. An
// error on a later page discards the earlier ones, so the result is never a silently shortened
// list. HTTP failures keep their status code here, which retriesWithSmallerPage depends on.
QCoro::Task<QList<GameInfo>> GamesClient::browseCatalog(QString token, QString vpcId, QString localeCode,
                                                        QJsonObject filters, std::optional<QString> searchText,
                                                        int pageLimit, int pageSize, BrowseQueryForm form,
                                                        CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    QList<GameInfo> result;
    if (pageLimit <= 0) {
        qCDebug(lcGames).noquote() << "[GamesClient] browseCatalog: 0 games fetched";
        co_return result;
    }
    // An empty search text is treated like none: name order and no "searchString" variable.
    const bool searching = searchText && !searchText->isEmpty();
    const QString query = catalogquery::browse(searching, form);
    const QString cdnHost = m_configuration.imageCDNHost;
    QSet<QString> seen;
    QString cursor;
    for (int page = 0;; ++page) {
        QJsonObject variables{{QStringLiteral("vpcId"), vpcId},
                              {QStringLiteral("locale"), localeCode},
                              {QStringLiteral("sortString"), searching ? relevanceOrder : nameOrder},
                              {QStringLiteral("fetchCount"), pageSize},
                              {QStringLiteral("cursor"), cursor},
                              {QStringLiteral("filters"), filters}};
        if (searching)
            variables.insert(QStringLiteral("searchString"), *searchText);
        const HTTPResult reply = co_await send(graphQLRequest(token, query, variables), cancellation);
        if (!reply.response.isHTTP())
            throw GamesError::httpStatus(0, loggableBodyDescription(reply.body));
        if (reply.response.statusCode == 401)
            throw GamesError::unauthorized();
        if (reply.response.statusCode != 200)
            throw GamesError::httpStatus(reply.response.statusCode, loggableBodyDescription(reply.body));

        // Named before the await: g++ 12 frees a temporary lambda's captures twice inside co_await.
        auto read = [body = reply.body, cdnHost] { return readBrowsePage(body, cdnHost); };
        // Decoding a page of up to 500 games happens off the main thread. The lambda owns copies
        // of the body and the host, so the worker never reads the client's members.
        auto reading = runInWorker(std::move(read));
        BrowsePage decoded = co_await std::move(reading);
        // One check per round is enough: between the send and this point only locals are used, and
        // the next round builds its request from members again.
        if (!self)
            throw CancellationError();
        // Schema errors are thrown even if the reply also holds games, because the ladder has to
        // see them. Other errors matter only when there are no apps at all; beside apps, the games
        // are kept.
        if (const std::optional<QString> schemaErrors = schemaErrorMessages(decoded.errors))
            throw GamesError::graphql(*schemaErrors);
        if (!decoded.hasApps) {
            throwIfGraphQLErrors(decoded.errors);
            break;
        }
        for (GameInfo &game : decoded.games) {
            // A game can turn up again on a later page if the listing shifts between requests; the
            // first occurrence keeps its place.
            if (seen.contains(game.id))
                continue;
            seen.insert(game.id);
            result.append(std::move(game));
        }
        // Pages count from 0, so with a limit of 15 the loop stops after page 14 even if the
        // service offers another cursor.
        if (!decoded.nextCursor || page + 1 == pageLimit)
            break;
        cursor = *decoded.nextCursor;
    }
    qCDebug(lcGames).noquote() << "[GamesClient] browseCatalog:" << result.size() << "games fetched";
    co_return result;
}

} // namespace veltrana
