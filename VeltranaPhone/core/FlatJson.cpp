/*
 * Checks a JSON text in one recursive pass and stores it as a flat vector of nodes in document
 * order, each container directly before its descendants. Strings and keys stay as offsets into the
 * kept bytes and are decoded when read. Array elements are reached through a second index vector,
 * object members by skipping from one subtree to the next. Input the parser refuses leaves both
 * vectors empty. Objects, arrays and values are handles of a document pointer and a node index, so
 * the document must outlive them; the readers at the end turn members into typed optionals or
 * throw JSONDecodeError.
 */
#include "VeltranaPhone/core/FlatJson.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace veltrana::json {

namespace {

// Far below the kit parser's own limit, so nothing deep enough to be refused there passes here.
constexpr int maxDepth = 200;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The mask catches the last two code points of every plane: U+1FFFE and U+1FFFF both give 0xFFFE
// once the plane and the lowest bit are masked away.
bool isNonCharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// As QJsonValue::toInteger: integral and inside [-2^63, 2^63).
std::optional<qint64> integralDouble(double d)
{
    constexpr double limit = 9223372036854775808.0; // 2^63, exact
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound is exclusive because 2^63 itself does not fit a qint64, and casting it would be
    // undefined behaviour.
    if (!(d >= -limit && d < limit) || std::trunc(d) != d)
        return std::nullopt;
    return qint64(d);
}

} // namespace

// One recursive pass; every refusal returns false and the caller drops what was built.
class FlatParser
{
public:
    // The parser reads `bytes` in place and fills the caller's vectors, so all three must outlive
    // it.
    FlatParser(const QByteArray &bytes, std::vector<FlatDocument::Node> &nodes, std::vector<quint32> &elements)
        : m_begin(bytes.constData()), m_p(m_begin), m_end(m_begin + bytes.size()), m_nodes(nodes), m_elements(elements)
    {
    }

    bool parseDocument()
    {
        // The node indices and text offsets are 32-bit.
        if (m_end - m_begin >= qsizetype(std::numeric_limits<quint32>::max() / 2))
            return false;
        skipSpace();
        // The root must be a container; a bare number, string or literal is refused.
        if (m_p == m_end || (*m_p != '{' && *m_p != '['))
            return false;
        if (!parseValue(0))
            return false;
        skipSpace();
        // Anything but white space after the root makes the whole text invalid.
        return m_p == m_end;
    }

private:
    using Node = FlatDocument::Node;
    using Type = FlatValue::Type;

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // Hands out an index, not a reference: the next push_back may move the nodes, and an index
    // survives that.
    quint32 addNode(Type type)
    {
        Node node;
        node.type = type;
        m_nodes.push_back(node);
        return quint32(m_nodes.size() - 1);
    }

    bool literal(std::string_view word)
    {
        if (m_end - m_p < qsizetype(word.size()) || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // Expects `m_p` on the first character of the value, white space already skipped, and appends
    // the value's own node before those of its descendants. `depth` counts the containers open
    // around the value, so the root is parsed at 0 and its content at 1.
    bool parseValue(int depth)
    {
        if (m_p == m_end)
            return false;
        quint32 index = 0;
        switch (*m_p) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"':
            return parseString();
        case 't':
            if (!literal("true"))
                return false;
            index = addNode(Type::Bool);
            m_nodes[index].flag = true;
            break;
        case 'f':
            if (!literal("false"))
                return false;
            index = addNode(Type::Bool);
            break;
        case 'n':
            if (!literal("null"))
                return false;
            index = addNode(Type::Null);
            break;
        default:
            return parseNumber();
        }
        // Reached by the three literals; the other kinds set `end` themselves. A scalar's subtree
        // is just its own node.
        m_nodes[index].end = index + 1;
        return true;
    }

    // The JSON grammar is walked by hand before from_chars sees the text, because from_chars alone
    // would also take forms JSON forbids, such as "1." or "inf".
    bool parseNumber()
    {
        const char *const start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        if (*m_p == '0') {
            // A leading zero stands alone. In "[01]" the number ends after the 0, and
            // parseSequence then refuses the 1 because it is neither a comma nor the closing
            // bracket.
            ++m_p;
        } else {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        bool integral = true;
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        const quint32 index = addNode(Type::Number);
        Node &node = m_nodes[index];
        node.end = index + 1;
        if (integral) {
            // `flag` marks that `integer` holds the value; otherwise `number` does.
            // 9223372036854775807 still fits and is kept exactly, while 9223372036854775808 is out
            // of range for from_chars and falls through to the double below.
            qint64 value = 0;
            const auto [stop, error] = std::from_chars(start, m_p, value, 10);
            if (error == std::errc() && stop == m_p) {
                node.integer = value;
                node.flag = true;
                return true;
            }
        }
        // Integers beyond 64 bits read as the nearest double, as the kit's parser stores them.
        // Out of a double's range (either way) is refused: the kit's parser decides that case.
        double value = 0;
        const auto [stop, error] = std::from_chars(start, m_p, value);
        if (error != std::errc() || stop != m_p || !std::isfinite(value))
            return false;
        node.number = value;
        return true;
    }

    // Strict UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF) and no
    // noncharacters; `m_p` is on the lead byte and moves past the sequence.
    bool skipMultiByte()
    {
        const auto byte = [](const char *p) { return static_cast<unsigned char>(*p); };
        const unsigned char lead = byte(m_p);
        int length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // The lead byte gives the length, its payload bits and the smallest code point that needs
        // that length. 0xC0 and 0xC1 could start nothing but overlong forms, and 0xF5 upwards lies
        // beyond U+10FFFF, so neither range is accepted.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (m_end - m_p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            const unsigned char next = byte(m_p + i);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For E2 82 AC, `c` goes from 0x2 to 0x82 to
            // 0x20AC, which is above the three-byte minimum of 0x800.
            c = (c << 6) | (next & 0x3F);
        }
        // The minimum refuses overlong forms that the lead byte lets through: E0 80 80 decodes to
        // 0, below 0x800.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || isNonCharacter(c))
            return false;
        m_p += length;
        return true;
    }

    // Moves `m_p` and writes `*value` only when all four digits are good.
    bool hex4(char32_t *value)
    {
        if (m_end - m_p < 4)
            return false;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_p[i]);
            if (digit < 0)
                return false;
            v = (v << 4) | char32_t(digit);
        }
        m_p += 4;
        *value = v;
        return true;
    }

    // `m_p` just past the backslash.
    bool skipEscape()
    {
        if (m_p == m_end)
            return false;
        switch (*m_p++) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        char32_t unit = 0;
        if (!hex4(&unit))
            return false;
        // A low surrogate here has no high one before it, since a proper pair is consumed whole
        // below.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Only a whole pair: a lone half is left to the kit's parser.
            char32_t low = 0;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                return false;
            m_p += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        return !isNonCharacter(unit);
    }

    // Validates the string without decoding it. The node records where the text between the quotes
    // lies and, in `flag`, whether it holds escapes that text() must resolve.
    bool parseString()
    {
        ++m_p; // the opening quote
        const char *const start = m_p;
        bool escaped = false;
        for (;;) {
            // The common case first: a run of plain ASCII.
            while (m_p < m_end) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative and
                // pass for control characters.
                const unsigned char c = static_cast<unsigned char>(*m_p);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                    break;
                ++m_p;
            }
            if (m_p == m_end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                escaped = true;
                ++m_p;
                if (!skipEscape())
                    return false;
            } else if (!skipMultiByte()) {
                return false;
            }
        }
        const quint32 index = addNode(Type::String);
        Node &node = m_nodes[index];
        // Offset and size leave out the quotes: in {"a":1} the key has begin 2 and size 1.
        node.begin = quint32(start - m_begin);
        node.size = quint32(m_p - start);
        node.flag = escaped;
        node.end = index + 1;
        ++m_p; // the closing quote
        return true;
    }

    // The elements or members of an array or object, `m_p` just past its opening bracket.
    template <typename Element>
    bool parseSequence(char close, Element element)
    {
        // The empty container is settled before the loop, so a closing bracket is not accepted
        // after a comma: in "[1,]" the element callback meets the bracket and fails.
        skipSpace();
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!element())
                return false;
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p != ',')
                break;
            ++m_p;
        }
        if (*m_p != close)
            return false;
        ++m_p;
        return true;
    }

    // Elements vary in node count, so their indices are listed separately. [1,[2,3],4] becomes
    // nodes 0 to 5: the outer array, 1, the inner array, 2, 3 and 4. The inner array closes first
    // and writes 3, 4 to `m_elements`; the outer one then appends 1, 2, 5 and stores 2 as its
    // start.
    bool parseArray(int depth)
    {
        if (depth > maxDepth)
            return false;
        ++m_p;
        const quint32 index = addNode(Type::Array);
        const std::size_t scratchStart = m_scratch.size();
        const bool parsed = parseSequence(']', [&] {
            // Taken before parsing: the value's own node is the next one added, ahead of its
            // descendants.
            m_scratch.push_back(quint32(m_nodes.size()));
            return parseValue(depth);
        });
        if (!parsed)
            return false;
        // The reference is taken only now, because parsing the elements may have reallocated the
        // nodes.
        Node &node = m_nodes[index];
        node.size = quint32(m_scratch.size() - scratchStart);
        node.elements = quint32(m_elements.size());
        node.end = quint32(m_nodes.size());
        // Nested arrays have already removed their own entries, so what lies above `scratchStart`
        // is exactly this array's elements, and they land side by side in `m_elements`.
        m_elements.insert(m_elements.end(), m_scratch.begin() + qsizetype(scratchStart), m_scratch.end());
        // Cuts back to the indices of the enclosing arrays, which continue collecting. The early
        // return above skips this, as a refusal abandons the whole parse.
        m_scratch.resize(scratchStart);
        return true;
    }

    // Each member is laid out as its key node followed directly by the value's subtree.
    // {"a":[1],"b":2} gives the object at 0, key "a" at 1, the array at 2, its 1 at 3, key "b" at
    // 4 and the 2 at 5, with size 2 and end 6. FlatObject::value depends on this order.
    bool parseObject(int depth)
    {
        if (depth > maxDepth)
            return false;
        ++m_p;
        const quint32 index = addNode(Type::Object);
        const std::size_t keysStart = m_keys.size();
        const bool parsed = parseSequence('}', [&] {
            if (m_p == m_end || *m_p != '"')
                return false;
            const quint32 key = quint32(m_nodes.size());
            if (!parseString())
                return false;
            // An escaped key could equal a plain one: the kit's parser settles those.
            if (m_nodes[key].flag)
                return false;
            // The view points into the text, not into the node, so it stays valid when the nodes
            // grow.
            m_keys.emplace_back(m_begin + m_nodes[key].begin, m_nodes[key].size);
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipSpace();
            return parseValue(depth);
        });
        // Nested objects have dropped their keys by now, so the keys from `keysStart` on belong to
        // this object alone. The same key at different levels is therefore no duplicate.
        if (!parsed || hasDuplicate(keysStart))
            return false;
        Node &node = m_nodes[index];
        node.size = quint32(m_keys.size() - keysStart);
        node.end = quint32(m_nodes.size());
        m_keys.resize(keysStart);
        return true;
    }

    // Which of two equal keys a reader sees is the kit parser's choice, not ours to repeat.
    bool hasDuplicate(std::size_t keysStart)
    {
        const auto first = m_keys.begin() + qsizetype(keysStart);
        const auto last = m_keys.end();
        const std::size_t count = std::size_t(last - first);
        // Small objects are compared pair by pair, at most 120 comparisons, without allocating.
        // Larger ones are sorted as a copy, which brings equal keys next to each other.
        if (count <= 16) {
            for (auto a = first; a != last; ++a) {
                for (auto b = a + 1; b != last; ++b) {
                    if (*a == *b)
                        return true;
                }
            }
            return false;
        }
        std::vector<std::string_view> sorted(first, last);
        std::sort(sorted.begin(), sorted.end());
        return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }

    // `m_begin` must stay declared before `m_p` and `m_end`: members are initialised in
    // declaration order, and both are computed from it.
    const char *const m_begin;
    const char *m_p;
    const char *const m_end;
    std::vector<FlatDocument::Node> &m_nodes;
    std::vector<quint32> &m_elements;
    // This and `m_keys` are stacks shared by all nesting levels: each container remembers the size
    // on entry and cuts back to it on success.
    std::vector<quint32> m_scratch;
    std::vector<std::string_view> m_keys;
};

FlatDocument::FlatDocument(const QByteArray &bytes) : m_bytes(bytes)
{
    // About one node for every twenty bytes of a typical reply.
    m_nodes.reserve(std::size_t(bytes.size() / 16) + 8);
    // Parses the member rather than the argument, since the offsets in the nodes are later applied
    // to `m_bytes`.
    FlatParser parser(m_bytes, m_nodes, m_elements);
    if (!parser.parseDocument()) {
        // A refusal may come halfway through, so the partial tree is dropped and no reader can
        // reach it.
        m_nodes.clear();
        m_elements.clear();
    }
}

bool FlatDocument::isObject() const
{
    // The validity test has to come first: front() on an empty vector is undefined behaviour.
    return isValid() && m_nodes.front().type == FlatValue::Type::Object;
}

FlatObject FlatDocument::object() const
{
    // The root's node is added before any other, so its index is 0.
    return isObject() ? FlatObject(this, 0) : FlatObject();
}

// Text without escapes is converted in one step. Otherwise the runs between backslashes are
// converted whole and the escapes one at a time. A backslash byte cannot occur inside a multi-byte
// UTF-8 sequence, so no run is cut within a character.
QString FlatDocument::text(const Node &node) const
{
    const char *p = m_bytes.constData() + node.begin;
    const char *const end = p + node.size;
    if (!node.flag)
        return QString::fromUtf8(p, node.size);
    QString result;
    // The byte count is an upper bound for the UTF-16 length: no UTF-8 sequence or escape yields
    // more units than it has bytes.
    result.reserve(node.size);
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\')
            ++p;
        if (p > run)
            result += QString::fromUtf8(run, p - run);
        if (p == end)
            break;
        ++p; // validated when parsed: a known escape follows
        const char c = *p++;
        switch (c) {
        case 'b': result += QChar(u'\b'); break;
        case 'f': result += QChar(u'\f'); break;
        case 'n': result += QChar(u'\n'); break;
        case 'r': result += QChar(u'\r'); break;
        case 't': result += QChar(u'\t'); break;
        case 'u': {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i)
                unit = char16_t((unit << 4) | hexDigit(*p++));
            result += QChar(unit); // a high surrogate's partner follows as its own escape
            break;
        }
        default: result += QLatin1Char(c); break; // " \ /
        }
    }
    return result;
}

// Compares bytes with UTF-16 units directly, so an ASCII lookup allocates no string; conversion is
// left to texts beyond ASCII.
bool FlatDocument::keyEquals(const Node &key, QStringView name) const
{
    // Keys were parsed without escapes, so their bytes are their UTF-8 text.
    if (qsizetype(key.size) != name.size()) {
        // Sizes differ for equal texts only when the name is not ASCII (UTF-8 is then longer).
        if (key.size < quint32(name.size()))
            return false;
        // The key is longer than the name here. One non-ASCII character in the name can explain
        // that: "é" is one unit but two bytes. A pure ASCII name of another length cannot match.
        for (const QChar c : name) {
            if (c.unicode() >= 0x80)
                return QString::fromUtf8(m_bytes.constData() + key.begin, key.size) == name;
        }
        return false;
    }
    const char *p = m_bytes.constData() + key.begin;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        const unsigned char byte = static_cast<unsigned char>(p[i]);
        // Beyond ASCII a byte no longer stands for one unit, so the whole key is decoded for the
        // comparison.
        if (byte >= 0x80 || unit >= 0x80)
            return QString::fromUtf8(p, key.size) == name;
        if (byte != unit)
            return false;
    }
    return true;
}

FlatValue::Type FlatValue::type() const
{
    return m_document ? m_document->m_nodes[m_index].type : Type::Undefined;
}

bool FlatValue::toBool() const
{
    // The type is tested first because `flag` means something else on other nodes: an exact
    // integer on numbers, escapes on strings.
    return isBool() && m_document->m_nodes[m_index].flag;
}

QString FlatValue::toString() const
{
    return isString() ? m_document->text(m_document->m_nodes[m_index]) : QString();
}

FlatObject FlatValue::toObject() const
{
    return isObject() ? FlatObject(m_document, m_index) : FlatObject();
}

FlatArray FlatValue::toArray() const
{
    return isArray() ? FlatArray(m_document, m_index) : FlatArray();
}

// Gives a value for whole numbers however they are written: 1000 comes from `integer`, 1e3 from
// `number` through integralDouble. 1.5 gives none, and so does 9223372036854775808, which is
// stored as the double 2^63.
std::optional<qint64> FlatValue::integer() const
{
    if (!isDouble())
        return std::nullopt;
    const FlatDocument::Node &node = m_document->m_nodes[m_index];
    return node.flag ? std::optional(node.integer) : integralDouble(node.number);
}

// A linear scan over the members. A handle without a document and an unknown key both give an
// undefined value.
FlatValue FlatObject::value(QStringView key) const
{
    if (!m_document)
        return {};
    const auto &nodes = m_document->m_nodes;
    quint32 member = m_index + 1;
    for (quint32 i = 0; i < nodes[m_index].size; ++i) {
        // A key is a single string node, so its value is the next one.
        const quint32 value = member + 1;
        if (m_document->keyEquals(nodes[member], key))
            return FlatValue(m_document, value);
        // Jumps over the value's whole subtree to the next key. In {"a":[1],"b":2} the array at 2
        // ends at 4, which is key "b".
        member = nodes[value].end;
    }
    return {};
}

qsizetype FlatArray::size() const
{
    return m_document ? qsizetype(m_document->m_nodes[m_index].size) : 0;
}

FlatValue FlatArray::at(qsizetype i) const
{
    // Also covers a handle without a document, whose size is 0, before the pointer is used below.
    if (i < 0 || i >= size())
        return {};
    // Constant time however large the earlier elements are: in [1,[2,3],4] the outer array starts
    // at slot 2, so at(2) reads slot 4 and finds node 5.
    return FlatValue(m_document, m_document->m_elements[m_document->m_nodes[m_index].elements + std::size_t(i)]);
}

// ---- Readers ----------------------------------------------------------------------------------

namespace {

QString typeName(const FlatValue &value)
{
    switch (value.type()) {
    case FlatValue::Type::Null: return QStringLiteral("null");
    case FlatValue::Type::Bool: return QStringLiteral("a boolean");
    case FlatValue::Type::Number: return QStringLiteral("a number");
    case FlatValue::Type::String: return QStringLiteral("a string");
    case FlatValue::Type::Array: return QStringLiteral("an array");
    case FlatValue::Type::Object: return QStringLiteral("an object");
    case FlatValue::Type::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// The same texts as the kit's readers, so either path fails a reply with the same message.
template <typename Convert>
auto readOptional(const FlatObject &object, QStringView key, const QString &parentPath, const char *expected,
                  Convert convert) -> decltype(convert(FlatValue()))
{
    const FlatValue value = object.value(key);
    // A missing member and an explicit null both count as absent; a value of the wrong type throws
    // instead.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Tests whether the optional holds something, not what it holds, so a converted false, 0 or
    // empty string is returned as a value.
    if (auto converted = convert(value))
        return converted;
    // The found type is named by its JSON kind, so 1.5 read as an integer reports "expected an
    // integer, found a number".
    throw JSONDecodeError(memberPath(parentPath, key),
                          QStringLiteral("expected %1, found %2").arg(QLatin1StringView(expected), typeName(value)));
}

std::optional<QString> asString(const FlatValue &v)
{
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

} // namespace

QString requireString(const FlatObject &object, QStringView key, const QString &parentPath)
{
    // A wrong type has already thrown inside optionalString, so what gets past this is a missing
    // member or a null, which the message below tells apart.
    if (std::optional<QString> text = optionalString(object, key, parentPath))
        return *std::move(text);
    throw JSONDecodeError(memberPath(parentPath, key),
                          object.contains(key) ? QStringLiteral("expected a string, found null") : QStringLiteral("missing"));
}

std::optional<QString> optionalString(const FlatObject &object, QStringView key, const QString &parentPath)
{
    return readOptional(object, key, parentPath, "a string", asString);
}

std::optional<bool> optionalBool(const FlatObject &object, QStringView key, const QString &parentPath)
{
    return readOptional(object, key, parentPath, "a boolean",
                        [](const FlatValue &v) { return v.isBool() ? std::optional(v.toBool()) : std::nullopt; });
}

std::optional<qint64> optionalInt64(const FlatObject &object, QStringView key, const QString &parentPath)
{
    return readOptional(object, key, parentPath, "an integer", [](const FlatValue &v) { return v.integer(); });
}

std::optional<FlatObject> optionalObject(const FlatObject &object, QStringView key, const QString &parentPath)
{
    return readOptional(object, key, parentPath, "an object",
                        [](const FlatValue &v) { return v.isObject() ? std::optional(v.toObject()) : std::nullopt; });
}

std::optional<FlatArray> optionalArray(const FlatObject &object, QStringView key, const QString &parentPath)
{
    return readOptional(object, key, parentPath, "an array",
                        [](const FlatValue &v) { return v.isArray() ? std::optional(v.toArray()) : std::nullopt; });
}

// An absent or null member gives no list, while an empty array gives an empty one.
std::optional<QStringList> optionalStringList(const FlatObject &object, QStringView key, const QString &parentPath)
{
    const std::optional<FlatArray> array = optionalArray(object, key, parentPath);
    if (!array)
        return std::nullopt;
    QStringList texts;
    texts.reserve(array->size());
    for (qsizetype i = 0; i < array->size(); ++i) {
        const FlatValue element = array->at(i);
        // One bad element, null included, fails the whole list, and the error path names its index
        // instead of the element being skipped.
        if (!element.isString())
            throw JSONDecodeError(elementPath(memberPath(parentPath, key), i), QStringLiteral("expected a string"));
        texts.append(element.toString());
    }
    return texts;
}

} // namespace veltrana::json
