/*
 * Gives signalling errors their texts and turns a context into the URL of one operation.
 * signalingEndpointURL joins the base path, session path and operation, then runs the finished URL
 * through isXboxLiveSignalingURL, so the scheme and host rules are checked on what is returned.
 * The validity checks themselves are plain predicates that report false and leave any throwing to
 * their caller.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

namespace veltrana::xbox {

namespace {

QString signalingErrorText(XboxCloudSignalingError::Kind kind)
{
    using K = XboxCloudSignalingError::Kind;
    switch (kind) {
    case K::invalidContext:
        return QStringLiteral("Xbox Cloud signaling configuration is invalid.");
    case K::invalidPayload:
        return QStringLiteral("Xbox Cloud signaling returned an invalid response.");
    case K::payloadTooLarge:
        return QStringLiteral("Xbox Cloud signaling returned an oversized response.");
    case K::pollingTimedOut:
        return QStringLiteral("Xbox Cloud media negotiation timed out.");
    case K::transportFailure:
        return QStringLiteral("Xbox Cloud media negotiation could not reach the service.");
    // httpFailure and rejected would get an empty text here; their factory functions compose a
    // text with the status in it instead.
    default:
        return {};
    }
}

// Inner slashes stay: "/a/b/" gives "a/b", while "//" gives an empty text because begin has
// already reached end.
QString trimmedSlashes(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

XboxCloudSignalingError::XboxCloudSignalingError(Kind kind) : XboxCloudSignalingError(kind, signalingErrorText(kind), 0, {})
{
}

XboxCloudSignalingError::XboxCloudSignalingError(Kind kind, QString text, int status, QString answerStatus)
    : Error(std::move(text)), m_kind(kind), m_status(status), m_answerStatus(std::move(answerStatus))
{
}

XboxCloudSignalingError XboxCloudSignalingError::httpFailure(int status)
{
    return {Kind::httpFailure, QStringLiteral("Xbox Cloud signaling failed with HTTP %1.").arg(status), status, {}};
}

XboxCloudSignalingError XboxCloudSignalingError::rejected(const QString &status)
{
    return {Kind::rejected, QStringLiteral("Xbox Cloud rejected the media offer (%1).").arg(status), 0, status};
}

QString XboxCloudSignalingContext::description() const
{
    return QStringLiteral("XboxCloudSignalingContext(endpointBaseURL: %1, sessionPath: <redacted>, gsToken: <redacted>, "
                          "correlationVector: <redacted>)")
        .arg(endpointBaseURL.toString(QUrl::FullyEncoded));
}

bool isXboxLiveSignalingURL(const QUrl &url)
{
    // port() is -1 only when the URL names no port, and hasFragment() is true even for a bare "#".
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && isURLWithinDomain(url, domains::xboxLive)
           && url.userName().isEmpty() && url.password().isEmpty() && url.port() == -1 && !url.hasFragment();
}

bool isValidSessionPath(const QString &path)
{
    const qsizetype bytes = utf8Length(path);
    if (bytes < 1 || bytes > 2048)
        return false;
    // Of these, only ".." is made of characters that the piece check below allows, so it needs its
    // own test; it is refused inside a name too, as in "a..b".
    for (const QLatin1String forbidden : {QLatin1String(".."), QLatin1String("?"), QLatin1String("#"), QLatin1String("\\")})
        if (path.contains(forbidden))
            return false;
    // Empty pieces are skipped, so leading, trailing and doubled slashes do not fail the path.
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!isAlphanumericOr(piece, u"-._"))
            return false;
    return true;
}

bool isValidPathSegment(const QString &segment)
{
    return !segment.isEmpty() && isAlphanumericOr(segment, u"-._");
}

QUrl signalingEndpointURL(const QString &operation, const XboxCloudSignalingContext &context)
{
    const XboxCloudSignalingError invalid(XboxCloudSignalingError::Kind::invalidContext);
    if (!isValidPathSegment(operation) || !context.endpointBaseURL.isValid())
        throw invalid;
    // Base path "/v1/", session path "/s/abc/" and operation "ice" give "/v1/s/abc/ice". Empty
    // pieces are dropped so that a base without a path adds no extra slash.
    QStringList pieces;
    for (const QString &piece : {trimmedSlashes(context.endpointBaseURL.path(QUrl::FullyEncoded)),
                                 trimmedSlashes(context.sessionPath), operation})
        if (!piece.isEmpty())
            pieces << piece;
    QUrl url = context.endpointBaseURL;
    // StrictMode expects percent-encoded text, which is why the base path was read fully encoded.
    // A malformed path leaves the URL invalid, and the check below then throws.
    url.setPath(QLatin1Char('/') + pieces.join(QLatin1Char('/')), QUrl::StrictMode);
    // Null texts clear both parts entirely (an empty one would keep a bare "?" or "#").
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid() || !isXboxLiveSignalingURL(url))
        throw invalid;
    return url;
}

} // namespace veltrana::xbox
