/*
 * Supplies the values the auth tests share: token strings in JWT form, JSON bytes and a ready-made
 * session. PrintTo stays in the global namespace, since GoogleTest finds it through the namespace
 * of its argument, and QString is global.
 */
#pragma once

#include "VeltranaPhone/gfn/auth/AuthSession.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltrana::testing {

// An unsigned JWT whose payload is `claims`, Base64URL without padding like the service's.
inline QString makeJWT(const QJsonObject &claims)
{
    // Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
    const auto segment = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return segment(R"({"alg":"none"})") + QLatin1Char('.') + segment(QJsonDocument(claims).toJson(QJsonDocument::Compact))
        + QStringLiteral(".sig");
}

inline QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The caller picks the expiry, the one part that varies. No id token or client token is set, so a
// test that needs them must add them.
inline AuthSession sampleSession(const QDateTime &expiresAt)
{
    AuthSession session;
    session.provider = LoginProvider{QStringLiteral("idp-1"), QStringLiteral("NVIDIA"), QStringLiteral("NVIDIA"),
                                     QStringLiteral("https://cloudmatch.example/"), 0};
    session.tokens.accessToken = QStringLiteral("access-old");
    session.tokens.refreshToken = QStringLiteral("refresh-old");
    session.tokens.expiresAt = expiresAt;
    session.user.userId = QStringLiteral("user-1");
    session.user.displayName = QStringLiteral("Player");
    return session;
}

} // namespace veltrana::testing
