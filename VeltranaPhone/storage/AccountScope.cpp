/*
 * Turns account and locale identifiers into digests or URL-safe tokens, and checks scopes against
 * a list of allowed characters.
 */
#include "VeltranaPhone/storage/AccountScope.h"

#include <QCryptographicHash>

namespace veltrana {

QString sha256HexString(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString accountScopeIdentifier(const QString &idpId, const QString &userId)
{
    // The line feed keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share a
    // digest.
    return sha256HexString(idpId + QChar(u'\n') + userId);
}

bool isValidAccountScope(const std::optional<QString> &scope)
{
    if (!scope || scope->isEmpty())
        return false;
    for (const QChar character : *scope) {
        // Compares with ASCII ranges, since QChar's own letter test would also accept letters such
        // as "é".
        const char16_t c = character.unicode();
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                             || c == u'-' || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

QString cacheScopeToken(const QString &localeCode, const std::optional<QString> &vpcId)
{
    const QString joined = localeCode + QChar(0x1F) + vpcId.value_or(QStringLiteral("default"));
    return QString::fromLatin1(
        joined.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace veltrana
