/*
 * Finds one number in raw JSON text and returns its characters as written, without converting
 * them. numberLiteralAt starts a cursor at the top of the document and moves it one path step at a
 * time, with enterMember or enterElement leaving it at the start of the chosen value for the next
 * step. Values on the way are skipped, not built, and the first step that fails ends the search
 * with nothing. The cursor refers to the caller's bytes, so they must outlive it.
 */
#include "VeltranaPhone/core/JsonNumberText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cctype>

namespace veltrana::json {

namespace {

// A cursor over JSON text that skips values without building them. Every step checks the end,
// so malformed text ends the walk instead of reading past it.
class Cursor
{
public:
    explicit Cursor(const QByteArray &text) : m_text(text) {}

    // The test is >= because an escape at the very end can push the position one past the size.
    [[nodiscard]] bool atEnd() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : m_text.at(m_pos); }
    [[nodiscard]] qsizetype position() const { return m_pos; }
    void seek(qsizetype position) { m_pos = position; }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }
    // Leading spaces are consumed even when the character does not match, so a failed take can
    // still move the cursor.
    bool take(char c)
    {
        skipSpace();
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    // A string token with its quotes, or nothing.
    std::optional<QByteArray> stringToken()
    {
        skipSpace();
        if (peek() != '"')
            return std::nullopt;
        const qsizetype start = m_pos++;
        while (!atEnd()) {
            const char c = m_text.at(m_pos++);
            if (c == '\\')
                ++m_pos;
            else if (c == '"')
                return m_text.mid(start, m_pos - start);
        }
        return std::nullopt;
    }

    // Skips one value of any kind; false on malformed text.
    bool skipValue()
    {
        skipSpace();
        if (peek() == '"')
            return stringToken().has_value();
        // A scalar is a run up to the next delimiter; an empty run, as after the colon in {"a":,},
        // is malformed.
        if (peek() != '{' && peek() != '[') {
            const qsizetype start = m_pos;
            while (!atEnd() && !isDelimiter(peek()))
                ++m_pos;
            return m_pos > start;
        }
        qsizetype depth = 0;
        while (!atEnd()) {
            const char c = peek();
            // Strings are skipped whole so that brackets inside them do not change the depth. For
            // [1,{"b":"]"}] the depth goes 1, 2, 1, 0.
            if (c == '"') {
                if (!stringToken())
                    return false;
                continue;
            }
            ++m_pos;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

    // The number token here, or nothing.
    std::optional<QByteArray> numberToken()
    {
        skipSpace();
        const qsizetype start = m_pos;
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '-' || peek() == '+'
                            || peek() == '.' || peek() == 'e' || peek() == 'E'))
            ++m_pos;
        // The run must stop at a delimiter or the end of the text, so 12abc gives nothing rather
        // than 12.
        if (m_pos == start || (!atEnd() && !isDelimiter(peek())))
            return std::nullopt;
        return m_text.mid(start, m_pos - start);
    }

private:
    static bool isDelimiter(char c)
    {
        return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    const QByteArray &m_text;
    qsizetype m_pos = 0;
};

// The text of a JSON string token, escapes resolved by Qt's own parser.
std::optional<QString> decodeString(const QByteArray &token)
{
    // Wrapped in an array because fromJson takes only an array or an object at the top level.
    const QJsonDocument document = QJsonDocument::fromJson('[' + token + ']');
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

// Moves to the value of `key` in the object here; the last of repeated keys wins.
bool enterMember(Cursor &cursor, const QString &key)
{
    if (!cursor.take('{'))
        return false;
    std::optional<qsizetype> found;
    if (cursor.take('}'))
        return false;
    do {
        const auto token = cursor.stringToken();
        if (!token || !cursor.take(':'))
            return false;
        cursor.skipSpace();
        const qsizetype valueStart = cursor.position();
        if (decodeString(*token) == key)
            found = valueStart;
        if (!cursor.skipValue())
            return false;
    } while (cursor.take(','));
    if (!cursor.take('}') || !found)
        return false;
    cursor.seek(*found);
    return true;
}

bool enterElement(Cursor &cursor, qsizetype index)
{
    if (!cursor.take('[') || index < 0)
        return false;
    if (cursor.take(']'))
        return false;
    // Index 2 in [10,20,30] skips 10 and 20 with their commas; an index past the end fails on the
    // missing comma.
    for (qsizetype i = 0; i < index; ++i) {
        if (!cursor.skipValue() || !cursor.take(','))
            return false;
    }
    cursor.skipSpace();
    return true;
}

} // namespace

std::optional<QByteArray> numberLiteralAt(const QByteArray &document, const QList<JsonPathStep> &path)
{
    Cursor cursor(document);
    for (const JsonPathStep &step : path) {
        const bool entered = std::holds_alternative<QString>(step) ? enterMember(cursor, std::get<QString>(step))
                                                                   : enterElement(cursor, std::get<qsizetype>(step));
        if (!entered)
            return std::nullopt;
    }
    return cursor.numberToken();
}

} // namespace veltrana::json
