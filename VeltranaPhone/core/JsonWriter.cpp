/*
 * Turns JSON values into compact UTF-8 text in a single growing buffer. writeValue picks a writer
 * by the kind of value, and containers call back into it for their contents, so recursion follows
 * the nesting. Failure is a flag that stays set: the writers return nothing, and take() decides at
 * the end whether there is a text to hand out. The ordered containers keep their own member order,
 * while a QJsonObject gets its order from memberOrder.
 */
#include "VeltranaPhone/core/JsonWriter.h"

#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace veltrana::json {

OrderedJsonObject::OrderedJsonObject(std::initializer_list<OrderedJsonMember> members)
{
    // Going through insert merges repeated keys: a=1, b=2, a=3 becomes a=3, b=2.
    for (const OrderedJsonMember &member : members)
        insert(member.key, member.value);
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, OrderedJsonValue value)
{
    const auto existing = std::find_if(m_members.begin(), m_members.end(),
                                       [&](const OrderedJsonMember &m) { return m.key == key; });
    if (existing != m_members.end())
        existing->value = std::move(value);
    else
        m_members.push_back({key, std::move(value)});
    return *this;
}

OrderedJsonArray::OrderedJsonArray(std::initializer_list<OrderedJsonValue> elements)
    : m_elements(elements)
{
}

OrderedJsonArray &OrderedJsonArray::append(OrderedJsonValue value)
{
    m_elements.push_back(std::move(value));
    return *this;
}

namespace {

// Surrogates moved above every other BMP unit, so that comparing UTF-16 units gives code-point
// order (the classic fix-up: D800–DFFF → F800–FFFF, E000–FFFF → D800–F7FF).
constexpr char16_t codePointOrderWeight(char16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return char16_t(unit + 0x2000);
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    return unit;
}

// Only the first differing unit decides; if there is none, the shorter text comes first. U+1F600
// starts with unit D83D, which is below FF5E, but the weights are F83D and F75E, so U+FF5E rightly
// sorts first.
bool codePointLess(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.utf16()[i];
        const char16_t y = b.utf16()[i];
        if (x != y)
            return codePointOrderWeight(x) < codePointOrderWeight(y);
    }
    return a.size() < b.size();
}

// Up to this magnitude every integer has its own double, so an integral double names exactly one
// integer.
constexpr double maxExactInteger = 9007199254740992.0; // 2^53

// Appends the escaped, UTF-8-encoded text of `text` (without quotes) at `out`, which has room for
// six bytes per UTF-16 unit; returns the end, or nullptr on an unpaired surrogate.
char *encodeString(QStringView text, bool escapeSlash, char *out)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            switch (c) {
            case u'"': *out++ = '\\'; *out++ = '"'; break;
            case u'\\': *out++ = '\\'; *out++ = '\\'; break;
            case u'\b': *out++ = '\\'; *out++ = 'b'; break;
            case u'\f': *out++ = '\\'; *out++ = 'f'; break;
            case u'\n': *out++ = '\\'; *out++ = 'n'; break;
            case u'\r': *out++ = '\\'; *out++ = 'r'; break;
            case u'\t': *out++ = '\\'; *out++ = 't'; break;
            case u'/':
                if (escapeSlash)
                    *out++ = '\\';
                *out++ = '/';
                break;
            default:
                if (c < 0x20) {
                    *out++ = '\\'; *out++ = 'u'; *out++ = '0'; *out++ = '0';
                    *out++ = hex[c >> 4];
                    *out++ = hex[c & 0xF];
                } else {
                    *out++ = char(c);
                }
            }
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Qt keeps a lone "\ud800" from the input as it is, and QString::toUtf8 would turn it
            // into "?": refuse instead, the text has no UTF-8 form.
            if (c > 0xDBFF || p == end || *p < 0xDC00 || *p > 0xDFFF)
                return nullptr;
            // Joins the pair and consumes its second unit: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, written as F0 9F 98 80.
            const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            *out++ = char(0xF0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3F));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        } else {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

// Pairs each key with an iterator into `object`, so the values are not copied. The result is
// usable only while that object lives unchanged.
std::vector<JsonWriter::Member> JsonWriter::memberOrder(const QJsonObject &object) const
{
    std::vector<Member> order;
    order.reserve(size_t(object.size()));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        order.emplace_back(it.key(), it);
    if (m_options.sortedKeys) {
        const auto less = [](const Member &a, const Member &b) {
            return codePointLess(a.first, b.first);
        };
        // Qt's own order already agrees unless a key holds a character beyond U+FFFF.
        if (!std::is_sorted(order.begin(), order.end(), less))
            std::sort(order.begin(), order.end(), less);
    }
    return order;
}

void JsonWriter::writeValue(const QJsonValue &value)
{
    // After a failure the text will be discarded, so the remaining values are not worth writing.
    if (m_failed)
        return;
    switch (value.type()) {
    case QJsonValue::Null:
        m_out.append("null");
        break;
    case QJsonValue::Bool:
        m_out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        writeNumber(value);
        break;
    case QJsonValue::String:
        writeString(value.toString());
        break;
    case QJsonValue::Array:
        writeArray(value.toArray(), [this](const QJsonValue &element) { writeValue(element); });
        break;
    case QJsonValue::Object:
        writeObject(value.toObject(),
                    [this](const QString &, const QJsonValue &member) { writeValue(member); });
        break;
    case QJsonValue::Undefined:
        // An undefined value, such as the result of looking up a missing key, is not written as
        // null; it fails the whole text.
        m_failed = true;
        break;
    }
}

// A plain QJsonValue goes to the other overload, where sortedKeys applies; the ordered types go to
// write(), which ignores that option.
void JsonWriter::writeValue(const OrderedJsonValue &value)
{
    std::visit([this](const auto &held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, QJsonValue>)
            writeValue(held);
        else
            write(held);
    }, value.storage());
}

// Unlike writeObject, this loop does not stop on failure. It may go on adding punctuation, which
// take() then drops.
void JsonWriter::write(const OrderedJsonObject &object)
{
    m_out.append('{');
    bool first = true;
    for (const OrderedJsonMember &member : object.members()) {
        writeKey(member.key, first);
        first = false;
        writeValue(member.value);
    }
    m_out.append('}');
}

void JsonWriter::write(const OrderedJsonArray &array)
{
    m_out.append('[');
    bool first = true;
    for (const OrderedJsonValue &element : array.elements()) {
        if (!first)
            m_out.append(',');
        first = false;
        writeValue(element);
    }
    m_out.append(']');
}

// Writes the comma before a member rather than after it, so the last one needs no special case.
// Keys are escaped by the same rules as string values.
void JsonWriter::writeKey(QStringView key, bool first)
{
    if (!first)
        m_out.append(',');
    writeString(key);
    m_out.append(':');
}

void JsonWriter::writeString(QStringView text)
{
    // Written in place into room for the worst case (six bytes a unit), then cut to size:
    // appending byte by byte costs more than the brief over-allocation.
    const qsizetype start = m_out.size();
    // Two bytes for the quotes and six for each unit; encodeString does no bounds check and relies
    // on this room.
    m_out.resize(start + 2 + 6 * text.size());
    char *out = m_out.data() + start;
    *out++ = '"';
    out = encodeString(text, m_options.escapeForwardSlashes, out);
    if (!out) {
        m_failed = true;
        // Removes the partly written string, so the buffer ends where it did before the call.
        m_out.resize(start);
        return;
    }
    *out++ = '"';
    m_out.resize(out - m_out.constData());
}

void JsonWriter::writeNumber(const QJsonValue &value)
{
    const double number = value.toDouble();
    // Checked first because to_chars would write inf or nan, which are not JSON.
    if (!std::isfinite(number)) {
        m_failed = true;
        return;
    }
    // Enough for both forms: a 64-bit integer needs at most 20 characters and the shortest form of
    // a double at most 24.
    char buffer[32];
    std::to_chars_result result;
    // toInteger, not the double: a parsed integer just past 2^53 reads as a neighbouring double.
    const bool exactInteger = (std::abs(number) <= maxExactInteger && std::trunc(number) == number)
                              || value.toVariant().userType() == QMetaType::LongLong;
    if (exactInteger)
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value.toInteger()));
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, result.ptr - buffer);
}

// Success leaves the buffer empty, so the writer can start another text. The failure flag is not
// cleared, so a failed writer keeps giving nullopt.
std::optional<QByteArray> JsonWriter::take()
{
    if (m_failed)
        return std::nullopt;
    return std::exchange(m_out, QByteArray());
}

std::optional<QByteArray> writeJson(const QJsonValue &value, JsonWriteOptions options)
{
    JsonWriter writer(options);
    writer.writeValue(value);
    return writer.take();
}

// Converting to OrderedJsonValue selects the other writeValue overload, so ordered objects keep
// their insertion order at any depth.
std::optional<QByteArray> writeOrderedJson(const OrderedJsonValue &value, JsonWriteOptions options)
{
    JsonWriter writer(options);
    writer.writeValue(value);
    return writer.take();
}

} // namespace veltrana::json
