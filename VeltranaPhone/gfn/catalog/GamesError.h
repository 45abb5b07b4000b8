#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

struct GQLError;

// Every failure of the catalog client that is not a transport, decoding or cancellation error.
// The games view model renews the token on `unauthorized` and only on it.
class GamesError : public Error
{
public:
    enum class Kind {
        fetchFailed, // message
        httpStatus, // status code and the reply body as described for logs
        graphql, // the joined GraphQL messages
        pagination, // message
        unauthorized,
    };

    [[nodiscard]] static GamesError fetchFailed(QString message);
    [[nodiscard]] static GamesError httpStatus(int statusCode, QString body);
    [[nodiscard]] static GamesError graphql(QString message);
    [[nodiscard]] static GamesError pagination(QString message);
    [[nodiscard]] static GamesError unauthorized();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] int statusCode() const noexcept { return m_statusCode; }

private:
    GamesError(Kind kind, QString message, int statusCode, QString text);

    Kind m_kind;
    QString m_message;
    int m_statusCode = 0;
};

// Throws GamesError::graphql with every message joined by "; " when the list holds any error,
// whether or not the reply also carries data.
void throwIfGraphQLErrors(const std::optional<QList<GQLError>> &errors);

// The schema error of a service that does not know one of the install-to-play fields
// (playType, minimumSizeInBytes, cloudSaveSupported, installed, playStatus).
[[nodiscard]] bool isMissingInstallToPlayFieldError(const QString &message);
// The same test for one field: `Cannot query field "<name>"`, ignoring case.
[[nodiscard]] bool isMissingFieldError(const QString &message, QStringView field);

} // namespace veltrana
