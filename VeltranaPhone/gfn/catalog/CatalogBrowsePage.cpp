/*
 * Turns the bytes of a browse reply into mapped games, a cursor for the next page and the reply's
 * errors, and picks out the errors that concern particular query fields. Items are mapped one by
 * one while the body is being decoded, so the page is settled only after the decode returns.
 */
#include "VeltranaPhone/gfn/catalog/CatalogBrowsePage.h"

#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include <QStringList>

#include <functional>

namespace veltrana {

BrowsePage readBrowsePage(const QByteArray &body, const QString &cdnHost)
{
    BrowsePage page;
    BrowseResponse reply = BrowseResponse::decode(body, [&](BrowseResponse::App &&item) {
        if (std::optional<GameInfo> game = makeGameInfo(item, cdnHost))
            page.games.append(std::move(*game));
    });
    page.errors = std::move(reply.errors);
    if (!reply.data || !reply.data->apps) {
        // The games were gathered before it was known whether the reply holds apps. They are
        // discarded, but the errors set above still reach the caller.
        page.games.clear();
        return page;
    }
    page.hasApps = true;
    const BrowseResponse::Apps &apps = *reply.data->apps;
    if (apps.pageInfo && apps.pageInfo->hasNextPage.value_or(false) && apps.pageInfo->endCursor
        && !apps.pageInfo->endCursor->isEmpty())
        page.nextCursor = apps.pageInfo->endCursor;
    return page;
}

std::optional<QString> schemaErrorMessages(const std::optional<QList<GQLError>> &errors)
{
    if (!errors)
        return std::nullopt;
    // Order decides: with both a subscriptions and a genre error present, only the subscriptions
    // messages are returned.
    const std::function<bool(const QString &)> classes[] = {
        isMissingInstallToPlayFieldError,
        [](const QString &message) { return isMissingFieldError(message, u"subscriptions"); },
        [](const QString &message) { return message.contains(QLatin1String("genre"), Qt::CaseInsensitive); },
    };
    for (const auto &inClass : classes) {
        QStringList messages;
        for (const GQLError &error : *errors) {
            if (inClass(error.message))
                messages.append(error.message);
        }
        if (!messages.isEmpty())
            return messages.join(QStringLiteral("; "));
    }
    return std::nullopt;
}

} // namespace veltrana
