#include "VeltranaPhone/core/FlatJson.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrana;

namespace {

// The flat reader may refuse what the kit accepts (the caller then asks the kit), never the
// other way round: that would loosen what "valid" means for the replies read with it.
struct Case
{
    const char *text;
    bool flatAccepts;
};

TEST(FlatJson, AcceptsOnlyWhatTheKitAcceptsAndRefusesTheUnusual)
{
    const Case cases[] = {
        {R"({})", true},
        {R"([])", true},
        {" \t\r\n{\"a\" : [1, -2.5e3, true, false, null, \"x\", {}, []]}\n ", true},
        {R"({"a":"caf\u00e9 \ud83d\ude00 \"\\\/\b\f\n\r\t"})", true},
        {"{\"t\":\"Édition 日本 \xF0\x9F\x98\x80\"}", true},
        {R"({"n":-0,"m":0.0,"big":123456789012345678901234567890,"e":1E+2})", true},
        // Not JSON at all, or what Qt's parser lets through and the kit refuses.
        {"", false},
        {"   ", false},
        {"5", false},
        {R"("text")", false},
        {R"({"a":1,})", false},
        {R"({"a":01})", false},
        {R"({"a":.5})", false},
        {R"({"a":1.})", false},
        {R"({"a":+1})", false},
        {R"({"a":"\x"})", false},
        {"{\"a\":\"tab\there\"}", false},
        {R"({"a":tru})", false},
        {R"({"a":1} x)", false},
        {R"({"a" 1})", false},
        {R"([1 2])", false},
        {"{\"a\":\"\xC3\"}", false}, // cut UTF-8
        {"{\"a\":\"\xC0\xAF\"}", false}, // overlong
        {"{\"a\":\"\xED\xA0\x80\"}", false}, // a surrogate in UTF-8
        {"{\"a\":\"\xF4\x90\x80\x80\"}", false}, // beyond U+10FFFF
        // Valid, but left to the kit: which duplicate wins, escaped keys, lone surrogates,
        // noncharacters, a number beyond a double, a byte order mark, nesting past the limit.
        {R"({"a":1,"a":2})", false},
        {R"({"\u0061":1})", false},
        {R"({"a":"\ud800"})", false},
        {R"({"a":"\udc00x"})", false},
        {R"({"a":"\uFFFE"})", false},
        {"{\"a\":\"\xEF\xBF\xBF\"}", false},
        {R"({"a":1e400})", false},
        {"\xEF\xBB\xBF{}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray bytes(c.text);
        const json::FlatDocument flat(bytes);
        EXPECT_EQ(flat.isValid(), c.flatAccepts);
        if (flat.isValid()) {
            EXPECT_TRUE(json::tryParseDocument(bytes).has_value());
        }
    }

    QByteArray deep(199, '[');
    deep += QByteArray(199, ']');
    EXPECT_TRUE(json::FlatDocument(deep).isValid());
    QByteArray deeper(201, '[');
    deeper += QByteArray(201, ']');
    EXPECT_FALSE(json::FlatDocument(deeper).isValid());
    EXPECT_TRUE(json::tryParseDocument(deeper).has_value()); // the kit still reads it
}

// Every value reads as the same value through QJsonValue: texts, numbers and their integer view.
TEST(FlatJson, ValuesReadAsTheKitReadsThem)
{
    const QByteArray text = R"({"s":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t end","u":"Édition 日本","e":"",
        "nul":"a\u0000b","i":[0,-0,1,-1,9223372036854775807,-9223372036854775808,9223372036854775808,
        1e3,1.5,-0.0,2.0e0,123456789012345678901234567890,1e-5,4611686018427387904.0]})";
    const json::FlatDocument flat(text);
    ASSERT_TRUE(flat.isObject());
    const QJsonObject qt = json::parseObject(text, QStringLiteral("t"));
    for (const char16_t *key : {u"s", u"u", u"e", u"nul"}) {
        SCOPED_TRACE(QString::fromUtf16(key).toStdString());
        EXPECT_TRUE(flat.object().value(key).isString());
        EXPECT_EQ(flat.object().value(key).toString(), qt.value(key).toString());
    }
    const json::FlatArray numbers = flat.object().value(u"i").toArray();
    const QJsonArray qtNumbers = qt.value(u"i").toArray();
    ASSERT_EQ(numbers.size(), qtNumbers.size());
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(numbers.at(i).isDouble());
        EXPECT_EQ(numbers.at(i).integer(), json::integerValue(qtNumbers.at(i)));
    }
    EXPECT_TRUE(numbers.at(numbers.size()).isUndefined());
    EXPECT_TRUE(flat.object().value(u"missing").isUndefined());
    EXPECT_TRUE(flat.object().value(u"S").isUndefined()); // keys are case-sensitive
}

// The readers fail with the kit's own path and text, so a reply fails alike on either reader.
TEST(FlatJson, ReadersFailWithTheKitsPathsAndTexts)
{
    const QByteArray text = R"({"s":5,"b":"x","i":1.5,"o":[],"a":{},"l":["a",2],"n":null,"r":{"x":null}})";
    const json::FlatDocument flat(text);
    ASSERT_TRUE(flat.isObject());
    const json::FlatObject f = flat.object();
    const QJsonObject q = json::parseObject(text, QStringLiteral("t"));
    const QString parent = QStringLiteral("p");

    const auto failure = [](const std::function<void()> &read) -> std::pair<QString, QString> {
        try {
            read();
        } catch (const JSONDecodeError &error) {
            return {error.path(), error.reason()};
        }
        return {QStringLiteral("no failure"), {}};
    };
    const std::pair<std::function<void()>, std::function<void()>> pairs[] = {
        {[&] { (void)json::optionalString(f, u"s", parent); }, [&] { (void)json::optionalString(q, u"s", parent); }},
        {[&] { (void)json::optionalBool(f, u"b", parent); }, [&] { (void)json::optionalBool(q, u"b", parent); }},
        {[&] { (void)json::optionalInt64(f, u"i", parent); }, [&] { (void)json::optionalInt64(q, u"i", parent); }},
        {[&] { (void)json::optionalObject(f, u"o", parent); }, [&] { (void)json::optionalObject(q, u"o", parent); }},
        {[&] { (void)json::optionalArray(f, u"a", parent); }, [&] { (void)json::optionalArray(q, u"a", parent); }},
        {[&] { (void)json::requireString(f, u"n", parent); }, [&] { (void)json::requireString(q, u"n", parent); }},
        {[&] { (void)json::requireString(f, u"gone", parent); }, [&] { (void)json::requireString(q, u"gone", parent); }},
    };
    for (const auto &[flatRead, kitRead] : pairs) {
        const auto expected = failure(kitRead);
        EXPECT_NE(expected.first, QStringLiteral("no failure"));
        EXPECT_EQ(failure(flatRead), expected) << expected.first.toStdString() << ": " << expected.second.toStdString();
    }
    EXPECT_EQ(json::optionalString(f, u"n"), std::nullopt);
    EXPECT_EQ(json::optionalString(f, u"gone"), std::nullopt);
}

} // namespace
