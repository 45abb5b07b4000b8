/*
 * Implements the header access shared by requests and responses, and the fixed texts of the two
 * transport errors. Both header() methods go through one case-insensitive search, and both error
 * constructors pick their text from the kind before handing it to Error. Nothing here sends a
 * request.
 */
#include "VeltranaPhone/net/HTTPTransport.h"

namespace veltrana {

namespace {

QByteArray findHeader(const QList<std::pair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    // The first match wins when a name occurs more than once. An absent header and one with an
    // empty value both give an empty array, so callers cannot tell them apart.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString transportErrorText(HTTPTransportError::Kind kind)
{
    // Without a default label, compilers that check enum switches can point out a kind that has no
    // text yet.
    switch (kind) {
    case HTTPTransportError::Kind::invalidResponseSizeLimit:
        return QStringLiteral("The response size limit is invalid.");
    case HTTPTransportError::Kind::responseTooLarge:
        return QStringLiteral("The response is larger than allowed.");
    }
    return {};
}

QString networkErrorText(NetworkError::Kind kind)
{
    switch (kind) {
    case NetworkError::Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case NetworkError::Kind::cannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case NetworkError::Kind::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case NetworkError::Kind::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case NetworkError::Kind::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case NetworkError::Kind::badURL:
        return QStringLiteral("The URL is not valid.");
    case NetworkError::Kind::other:
        break;
    }
    // Reached by `other` and by any value outside the enum, so the text is never empty.
    return QStringLiteral("The network request failed.");
}

} // namespace

void HTTPRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Old entries go first, since removing after the append would delete the new one too. Setting
    // "accept" over "Accept" leaves one header, at the end of the list and spelled "accept".
    headers.removeIf([&](const Header &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

QByteArray HTTPRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

QByteArray HTTPResponse::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

HTTPTransportError::HTTPTransportError(Kind kind) : Error(transportErrorText(kind)), m_kind(kind) {}

// Qt's code is kept beside the kind for callers that need the detail; it has no influence on the
// text.
NetworkError::NetworkError(Kind kind, QNetworkReply::NetworkError code)
    : Error(networkErrorText(kind)), m_kind(kind), m_code(code)
{
}

} // namespace veltrana
