#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// A strict JSON reader for large service replies: one pass over the bytes into a flat list of
// nodes that point back into the text, instead of a tree of Qt containers that is built, sorted
// and then read once. A catalog page of thousands of games decodes in a fraction of the time.
//
// It accepts only part of what the kit's parser accepts: anything out of the ordinary (duplicate
// or escaped keys, lone surrogates, noncharacters, numbers beyond a double, deep nesting, a byte
// order mark) is refused rather than guessed at. Every text it accepts, the kit's parser accepts
// too, and each value reads here exactly as it reads there, errors included. So a caller tries
// this first and, when it refuses, decodes the same bytes with the kit: the answer is the same
// either way, only the time differs.
namespace veltrana::json {

class FlatDocument;
class FlatObject;
class FlatArray;

class FlatValue
{
public:
    enum class Type : quint8 { Undefined, Null, Bool, Number, String, Array, Object };

    FlatValue() = default;

    [[nodiscard]] Type type() const;
    [[nodiscard]] bool isUndefined() const { return type() == Type::Undefined; }
    [[nodiscard]] bool isNull() const { return type() == Type::Null; }
    [[nodiscard]] bool isBool() const { return type() == Type::Bool; }
    // Every JSON number, as QJsonValue names them.
    [[nodiscard]] bool isDouble() const { return type() == Type::Number; }
    [[nodiscard]] bool isString() const { return type() == Type::String; }
    [[nodiscard]] bool isArray() const { return type() == Type::Array; }
    [[nodiscard]] bool isObject() const { return type() == Type::Object; }

    [[nodiscard]] bool toBool() const; // false for anything but true
    [[nodiscard]] QString toString() const; // empty for anything but a string
    [[nodiscard]] FlatObject toObject() const; // empty for anything but an object
    [[nodiscard]] FlatArray toArray() const; // empty for anything but an array
    // As integerValue(QJsonValue): an integral number that fits in 64 bits.
    [[nodiscard]] std::optional<qint64> integer() const;

private:
    friend class FlatDocument;
    friend class FlatObject;
    friend class FlatArray;
    FlatValue(const FlatDocument *document, quint32 index) : m_document(document), m_index(index) {}

    const FlatDocument *m_document = nullptr;
    quint32 m_index = 0;
};

class FlatObject
{
public:
    FlatObject() = default;

    // Undefined for a missing key.
    [[nodiscard]] FlatValue value(QStringView key) const;
    [[nodiscard]] bool contains(QStringView key) const { return !value(key).isUndefined(); }

private:
    friend class FlatValue;
    friend class FlatDocument;
    FlatObject(const FlatDocument *document, quint32 index) : m_document(document), m_index(index) {}

    const FlatDocument *m_document = nullptr;
    quint32 m_index = 0;
};

class FlatArray
{
public:
    FlatArray() = default;

    [[nodiscard]] qsizetype size() const;
    [[nodiscard]] FlatValue at(qsizetype i) const; // undefined out of range

private:
    friend class FlatValue;
    FlatArray(const FlatDocument *document, quint32 index) : m_document(document), m_index(index) {}

    const FlatDocument *m_document = nullptr;
    quint32 m_index = 0;
};

// Values, objects and arrays point into their document: it stays where it was made, and outlives
// them.
class FlatDocument
{
public:
    explicit FlatDocument(const QByteArray &bytes);
    FlatDocument(const FlatDocument &) = delete;
    FlatDocument &operator=(const FlatDocument &) = delete;

    // False when the text was refused; then every value reads undefined.
    [[nodiscard]] bool isValid() const { return !m_nodes.empty(); }
    [[nodiscard]] bool isObject() const;
    [[nodiscard]] FlatObject object() const;

private:
    friend class FlatValue;
    friend class FlatObject;
    friend class FlatArray;
    friend class FlatParser;

    struct Node
    {
        quint32 begin = 0; // strings: the raw text between the quotes
        quint32 size = 0; // strings: its bytes; arrays and objects: their elements or members
        quint32 end = 0; // the index just past this node's subtree
        quint32 elements = 0; // arrays: where their elements' indices start in m_elements
        union {
            qint64 integer = 0;
            double number;
        };
        FlatValue::Type type = FlatValue::Type::Null;
        bool flag = false; // strings: holds an escape; numbers: `integer` holds it; Booleans: true
    };

    [[nodiscard]] QString text(const Node &node) const;
    [[nodiscard]] bool keyEquals(const Node &key, QStringView name) const;

    QByteArray m_bytes;
    std::vector<Node> m_nodes;
    std::vector<quint32> m_elements;
};

// ---- Readers, as their namesakes in Json.h and RecordJson.h read a QJsonObject ----------------

[[nodiscard]] QString requireString(const FlatObject &object, QStringView key, const QString &parentPath = {});
[[nodiscard]] std::optional<QString> optionalString(const FlatObject &object, QStringView key,
                                                    const QString &parentPath = {});
[[nodiscard]] std::optional<bool> optionalBool(const FlatObject &object, QStringView key,
                                               const QString &parentPath = {});
[[nodiscard]] std::optional<qint64> optionalInt64(const FlatObject &object, QStringView key,
                                                  const QString &parentPath = {});
[[nodiscard]] std::optional<FlatObject> optionalObject(const FlatObject &object, QStringView key,
                                                       const QString &parentPath = {});
[[nodiscard]] std::optional<FlatArray> optionalArray(const FlatObject &object, QStringView key,
                                                     const QString &parentPath = {});
[[nodiscard]] std::optional<QStringList> optionalStringList(const FlatObject &object, QStringView key,
                                                            const QString &parentPath = {});
[[nodiscard]] inline std::optional<qint64> integerValue(const FlatValue &value)
{
    return value.integer();
}

} // namespace veltrana::json
