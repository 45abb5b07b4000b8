/*
 * Checks hosts, text and UUIDs against fixed rules and measures text in grapheme clusters. The
 * functions hold no state; the URL test reduces to the host test, and the two text tests share one
 * scalar test.
 */
#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

#include "VeltranaPhone/model/XboxTextRules.h"

#include <QTextBoundaryFinder>

namespace veltrana::xbox {

bool isHostWithinDomain(const QString &host, const QString &domain)
{
    if (host.isEmpty())
        return false;
    const QString lower = host.toLower();
    // The added dot makes the match stop at a label: "a.xboxlive.com" passes for "xboxlive.com",
    // "notxboxlive.com" does not. Only the host is lower-cased, so the domain must arrive in lower
    // case.
    return lower == domain || lower.endsWith(QLatin1Char('.') + domain);
}

bool isURLWithinDomain(const QUrl &url, const QString &domain)
{
    return isHostWithinDomain(url.host(QUrl::FullyEncoded), domain);
}

bool isAlphanumericScalar(char32_t scalar)
{
    return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar);
}

bool isAlphanumericText(QStringView text)
{
    return allScalars(text, [](char32_t scalar) { return isAlphanumericScalar(scalar); });
}

bool isAlphanumericOr(QStringView text, QStringView extra)
{
    return allScalars(text, [extra](char32_t scalar) {
        // Limiting the match to ASCII keeps the narrowing to char16_t exact; without it, scalar
        // 0x1002D would become 0x2D and match a hyphen.
        return isAlphanumericScalar(scalar) || (scalar < 0x80 && extra.contains(QChar(char16_t(scalar))));
    });
}

bool isHyphenatedUUID(QStringView text)
{
    // Checked first, so at() stays in range below.
    if (text.size() != 36)
        return false;
    for (qsizetype index = 0; index < 36; ++index) {
        const QChar c = text.at(index);
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // Text shorter than count comes back whole; a count of zero or less gives an empty string.
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace veltrana::xbox
