/*
 * Measures, trims and checks text by Unicode scalar instead of UTF-16 unit. Most checks hand
 * allScalars a visitor that returns false at the first offending character, which ends the walk
 * early. The bounded checks build on these: length in UTF-8 bytes first, then control characters.
 */
#include "VeltranaPhone/model/XboxTextRules.h"

namespace veltrana::xbox {

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    allScalars(text, [&](char32_t scalar) {
        // The steps are the UTF-8 length limits: "é" adds 2 bytes, "€" 3, an emoji outside the
        // basic plane 4. An unpaired surrogate arrives as U+FFFD and adds 3.
        bytes += scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
        return true;
    });
    return bytes;
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    // These are control characters by category, so the switch below would miss them. Tab (U+0009)
    // is outside the range and does not count as whitespace here.
    if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85)
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trimmedWhitespaceAndNewlines(QStringView text)
{
    // Decodes the scalar that starts at `index` going forward, or ends there going backward, and
    // reports its width in UTF-16 units so the loops step over whole pairs. An unpaired surrogate
    // comes back as it is; it is no whitespace and stops the trimming.
    auto scalarAt = [&](qsizetype index, bool forward, int *width) -> char32_t {
        const QChar unit = text.at(index);
        *width = 1;
        if (forward && unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(unit, text.at(index + 1));
        }
        if (!forward && unit.isLowSurrogate() && index > 0 && text.at(index - 1).isHighSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(text.at(index - 1), unit);
        }
        return unit.unicode();
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    int width = 1;
    while (begin < end && isWhitespaceOrNewline(scalarAt(begin, true, &width)))
        begin += width;
    // Stopping at `begin` keeps the range valid for a text of whitespace alone, which gives an
    // empty string.
    while (end > begin && isWhitespaceOrNewline(scalarAt(end - 1, false, &width)))
        end -= width;
    return text.mid(begin, end - begin).toString();
}

bool containsWhitespaceOrNewline(QStringView text)
{
    // The visitor fails on the first match, so a false from allScalars means "found"; an empty
    // text contains none.
    return !allScalars(text, [](char32_t scalar) { return !isWhitespaceOrNewline(scalar); });
}

bool isControlCharacter(char32_t scalar)
{
    const auto category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool containsControlCharacter(QStringView text)
{
    return !allScalars(text, [](char32_t scalar) { return !isControlCharacter(scalar); });
}

bool isIdentifierText(QStringView text)
{
    // An empty text passes, as the visitor never runs; a caller that needs content must test for
    // it separately.
    return allScalars(text, [](char32_t scalar) {
        return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == u'-' || scalar == u'.'
               || scalar == u'_';
    });
}

bool isValidBoundedText(QStringView text, qsizetype maximumBytes)
{
    return !text.isEmpty() && utf8Length(text) <= maximumBytes && !containsControlCharacter(text);
}

bool isValidTokenText(QStringView text)
{
    return isValidBoundedText(text, maximumTokenTextBytes);
}

std::optional<QString> normalizedActivityScopeIdentifier(const std::optional<QString> &identifier)
{
    if (!identifier)
        return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*identifier);
    // The length is taken after trimming, so outer blanks do not count towards the limit and a
    // blank identifier becomes nullopt.
    const qsizetype bytes = utf8Length(trimmed);
    if (bytes < 1 || bytes > maximumActivityScopeBytes)
        return std::nullopt;
    return trimmed;
}

} // namespace veltrana::xbox
