/*
 * Builds the catalog client's errors and recognises one GraphQL complaint by its wording. Each
 * factory composes the full text for the Error base and passes the bare detail on separately, so
 * message() returns it without the prefix. throwIfGraphQLErrors folds a reply's error list into
 * one graphql error, and the missing-field tests search a message for a quoted field name.
 */
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"

#include <QStringList>

namespace veltrana {

GamesError::GamesError(Kind kind, QString message, int statusCode, QString text)
    : Error(std::move(text)), m_kind(kind), m_message(std::move(message)), m_statusCode(statusCode)
{
}

GamesError GamesError::fetchFailed(QString message)
{
    // Composed before the return, because message is moved from there and could be empty if read
    // afterwards.
    QString text = QStringLiteral("Games fetch failed: ") + message;
    return GamesError(Kind::fetchFailed, std::move(message), 0, std::move(text));
}

GamesError GamesError::httpStatus(int statusCode, QString body)
{
    QString text = QStringLiteral("Games fetch failed: HTTP ") + QString::number(statusCode) + QStringLiteral(": ") + body;
    return GamesError(Kind::httpStatus, std::move(body), statusCode, std::move(text));
}

GamesError GamesError::graphql(QString message)
{
    QString text = QStringLiteral("Games GraphQL error: ") + message;
    return GamesError(Kind::graphql, std::move(message), 0, std::move(text));
}

GamesError GamesError::pagination(QString message)
{
    QString text = QStringLiteral("Games pagination failed: ") + message;
    return GamesError(Kind::pagination, std::move(message), 0, std::move(text));
}

GamesError GamesError::unauthorized()
{
    return GamesError(Kind::unauthorized, {}, 0, QStringLiteral("Games authentication was rejected."));
}

void throwIfGraphQLErrors(const std::optional<QList<GQLError>> &errors)
{
    // An absent list and an empty one both mean there is nothing to report.
    if (!errors || errors->isEmpty())
        return;
    QStringList messages;
    messages.reserve(errors->size());
    for (const GQLError &error : *errors)
        messages.append(error.message);
    throw GamesError::graphql(messages.join(QStringLiteral("; ")));
}

bool isMissingFieldError(const QString &message, QStringView field)
{
    // The closing quote belongs to the pattern: without it, a complaint about "playTypes" would
    // also match the field playType.
    const QString pattern = QStringLiteral("Cannot query field \"") + field.toString() + QLatin1Char('"');
    return message.contains(pattern, Qt::CaseInsensitive);
}

bool isMissingInstallToPlayFieldError(const QString &message)
{
    for (const QStringView field : {u"playType", u"minimumSizeInBytes", u"cloudSaveSupported", u"installed", u"playStatus"}) {
        if (isMissingFieldError(message, field))
            return true;
    }
    return false;
}

} // namespace veltrana
