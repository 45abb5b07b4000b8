#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The text rules the whole Xbox side applies to what it stores and what services send: lengths
// are UTF-8 byte counts and characters are Unicode scalars, so a limit means the same on the wire,
// in the secure store and here. Shared with the store, which checks the Xbox credential with them.
namespace veltrana::xbox {

inline constexpr qsizetype maximumTokenTextBytes = 131072;
inline constexpr qsizetype maximumActivityScopeBytes = 1024;

[[nodiscard]] qsizetype utf8Length(QStringView text);

// "Whitespace and newlines": Unicode category Z, U+000A to U+000D and U+0085.
[[nodiscard]] bool isWhitespaceOrNewline(char32_t scalar);
[[nodiscard]] QString trimmedWhitespaceAndNewlines(QStringView text);
[[nodiscard]] bool containsWhitespaceOrNewline(QStringView text);

// Categories Cc and Cf: tab, line feed, U+007F, U+0085, the soft hyphen, zero-width characters.
[[nodiscard]] bool isControlCharacter(char32_t scalar);
[[nodiscard]] bool containsControlCharacter(QStringView text);

// Categories L, M and N, or one of "-", ".", "_".
[[nodiscard]] bool isIdentifierText(QStringView text);

// Non-empty, at most `maximumBytes` UTF-8 bytes, no control character.
[[nodiscard]] bool isValidBoundedText(QStringView text, qsizetype maximumBytes);
[[nodiscard]] bool isValidTokenText(QStringView text);

// Trimmed, then kept when 1 to 1,024 bytes; control characters are not looked at.
[[nodiscard]] std::optional<QString> normalizedActivityScopeIdentifier(const std::optional<QString> &identifier);

// Calls `visit` with every Unicode scalar of the text; an unpaired surrogate counts as U+FFFD.
template <typename F>
bool allScalars(QStringView text, F visit)
{
    for (qsizetype index = 0; index < text.size(); ++index) {
        char32_t scalar = text.at(index).unicode();
        if (QChar::isHighSurrogate(scalar) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
            ++index;
        } else if (QChar::isSurrogate(scalar)) {
            scalar = 0xFFFD;
        }
        if (!visit(scalar))
            return false;
    }
    return true;
}

} // namespace veltrana::xbox
