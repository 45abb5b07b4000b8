#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A compact JSON writer whose bytes we decide: QJsonDocument::toJson cannot escape "/" and picks
// its own number forms ("5e-04"), and peers that sign or compare bodies need the exact text.
//
// Output has no spaces. Strings escape \" \\ \b \f \n \r \t, other control characters as \u00XX,
// and keep everything else as raw UTF-8. Integral numbers within ±2^53 (and integers that Qt holds
// exactly) are written without a fraction; other numbers in the shortest form that reads back to
// the same double. What JSON cannot express (NaN, infinities, an undefined value, a string with an
// unpaired UTF-16 surrogate) makes the whole write fail rather than produce invalid JSON.
namespace veltrana::json {

struct JsonWriteOptions
{
    // Members of QJsonObjects in Unicode code-point order (the byte order of the UTF-8 output).
    // Qt already iterates keys sorted, but by UTF-16 code units, which differs for characters
    // beyond U+FFFF; off, members come in Qt's iteration order.
    bool sortedKeys = true;
    // "/" as "\/", for bodies that may end up inside HTML or must match a writer that does so.
    bool escapeForwardSlashes = false;
};

class OrderedJsonValue;
struct OrderedJsonMember;

// An object that keeps its members in insertion order, for peers that read keys in order.
class OrderedJsonObject
{
public:
    OrderedJsonObject() = default;
    OrderedJsonObject(std::initializer_list<OrderedJsonMember> members);

    // A key inserted again keeps its first position and takes the new value. Lookup is linear:
    // these objects are small, hand-built messages.
    OrderedJsonObject &insert(const QString &key, OrderedJsonValue value);

    [[nodiscard]] const std::vector<OrderedJsonMember> &members() const { return m_members; }

private:
    std::vector<OrderedJsonMember> m_members;
};

// An array whose elements may be ordered objects.
class OrderedJsonArray
{
public:
    OrderedJsonArray() = default;
    OrderedJsonArray(std::initializer_list<OrderedJsonValue> elements);

    OrderedJsonArray &append(OrderedJsonValue value);

    [[nodiscard]] const std::vector<OrderedJsonValue> &elements() const { return m_elements; }

private:
    std::vector<OrderedJsonValue> m_elements;
};

// Anything QJsonValue takes (a QJsonObject inside is written with the options' key order), or an
// ordered object or array.
class OrderedJsonValue
{
public:
    using Storage = std::variant<QJsonValue, OrderedJsonObject, OrderedJsonArray>;

    // Defined below OrderedJsonMember: building the variant needs every member type complete
    // (clang checks that where the constructor is written, g++ only where it is used).
    OrderedJsonValue();
    OrderedJsonValue(OrderedJsonObject object);
    OrderedJsonValue(OrderedJsonArray array);
    template <typename T>
        requires(std::constructible_from<QJsonValue, T>
                 && !std::same_as<std::remove_cvref_t<T>, OrderedJsonValue>)
    OrderedJsonValue(T &&value);

    [[nodiscard]] const Storage &storage() const { return m_value; }

private:
    Storage m_value;
};

struct OrderedJsonMember
{
    QString key;
    OrderedJsonValue value;
};

inline OrderedJsonValue::OrderedJsonValue() : m_value(QJsonValue(QJsonValue::Null)) {}
inline OrderedJsonValue::OrderedJsonValue(OrderedJsonObject object) : m_value(std::move(object)) {}
inline OrderedJsonValue::OrderedJsonValue(OrderedJsonArray array) : m_value(std::move(array)) {}
template <typename T>
    requires(std::constructible_from<QJsonValue, T> && !std::same_as<std::remove_cvref_t<T>, OrderedJsonValue>)
OrderedJsonValue::OrderedJsonValue(T &&value) : m_value(QJsonValue(std::forward<T>(value)))
{
}

// Streams JSON text into one buffer. Besides whole values it lets a caller walk a QJsonObject in
// the writer's key order and decide each member's value itself, so a transformed copy (a
// redacted body, say) is written in the same pass that walks it, without building it first.
class JsonWriter
{
public:
    explicit JsonWriter(JsonWriteOptions options = {}) : m_options(options) {}

    void writeValue(const QJsonValue &value);
    void writeValue(const OrderedJsonValue &value);
    void writeString(QStringView text);

    // `writeMember(const QString &key, const QJsonValue &value)` must write exactly one value.
    template <typename WriteMember>
    void writeObject(const QJsonObject &object, WriteMember &&writeMember);
    // `writeElement(const QJsonValue &element)` must write exactly one value.
    template <typename WriteElement>
    void writeArray(const QJsonArray &array, WriteElement &&writeElement);

    [[nodiscard]] bool failed() const { return m_failed; }
    // The text, or nullopt when anything in it could not be written.
    [[nodiscard]] std::optional<QByteArray> take();

private:
    using Member = std::pair<QString, QJsonObject::const_iterator>;
    [[nodiscard]] std::vector<Member> memberOrder(const QJsonObject &object) const;
    void writeNumber(const QJsonValue &value);
    void writeKey(QStringView key, bool first);
    void write(const OrderedJsonObject &object);
    void write(const OrderedJsonArray &array);

    JsonWriteOptions m_options;
    QByteArray m_out;
    bool m_failed = false;
};

template <typename WriteMember>
void JsonWriter::writeObject(const QJsonObject &object, WriteMember &&writeMember)
{
    m_out.append('{');
    bool first = true;
    for (const auto &[key, member] : memberOrder(object)) {
        if (m_failed)
            return;
        writeKey(key, first);
        first = false;
        writeMember(key, member.value());
    }
    m_out.append('}');
}

template <typename WriteElement>
void JsonWriter::writeArray(const QJsonArray &array, WriteElement &&writeElement)
{
    m_out.append('[');
    bool first = true;
    for (const QJsonValue &element : array) {
        if (m_failed)
            return;
        if (!first)
            m_out.append(',');
        first = false;
        writeElement(element);
    }
    m_out.append(']');
}

// Compact JSON for `value`, or nullopt when it holds something JSON cannot express.
[[nodiscard]] std::optional<QByteArray> writeJson(const QJsonValue &value,
                                                  JsonWriteOptions options = {});
[[nodiscard]] std::optional<QByteArray> writeOrderedJson(const OrderedJsonValue &value,
                                                         JsonWriteOptions options = {});

} // namespace veltrana::json
