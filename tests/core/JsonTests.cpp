/*
 * Pins down the JSON layer from both ends: parsing text, reading values out of it strictly or
 * leniently, storing dates as numbers, and writing plain or ordered values back to text. Many
 * tests are tables whose rows run through one loop, where SCOPED_TRACE names the row so that a
 * failure in a shared expectation can be placed. Strict readers fail by throwing JSONDecodeError
 * with a path and a reason, while lenient readers and the writers fail by returning an empty
 * optional. The tests share no state that changes, so they may run in any order.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace veltrana;
using namespace veltrana::json;

namespace {

// One JSON value as the parser makes it, so tables hold the texts services really send.
QJsonValue value(const char *jsonText)
{
    // The parser refuses a bare scalar at the top level, so the text is wrapped in an array and
    // taken out again: 42 is parsed as [42]. Malformed text throws here, which fails the test that
    // asked for it.
    return parseArray(QByteArray("[") + jsonText + "]", QStringLiteral("fixture")).at(0);
}

QString text(const std::optional<QByteArray> &bytes)
{
    // A failed write becomes a marker that is not valid JSON, so it can match no expected text and
    // shows up plainly in the failure output.
    return bytes ? QString::fromUtf8(*bytes) : QStringLiteral("<failed>");
}

QDateTime utc(const char *iso)
{
    // The text has to name its zone, as the rows do with Z. Without one Qt reads local time, and
    // the result would depend on the machine.
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

} // namespace

// ---- Parsing ----

TEST(JsonParse, RefusesMalformedTextAndTheWrongTopLevel)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        // Picks the parser for the row: parseObject when true, parseArray when false.
        bool wantObject;
        // True for the last two rows only, which hold sound JSON of the other container kind: the
        // strict parser throws on them while tryParseDocument accepts them. Rows that leave it out
        // get false.
        bool wellFormed = false;
    } cases[] = {
        {"truncated", R"({"a":)", true},
        {"trailing comma", R"({"a":1,})", true},
        {"garbage after", R"({"a":1} x)", true},
        {"bare word", "hello", true},
        {"top-level number", "42", true},
        {"top-level string", R"("x")", true},
        {"top-level null", "null", false},
        {"empty", "", true},
        {"invalid UTF-8 in a string", "{\"a\":\"\xff\xfe\"}", true},
        {"raw newline in a string", "{\"a\":\"x\ny\"}", true},
        {"unknown escape", R"({"a":"\x"})", true},
        {"number without leading digit", "[.5]", false},
        {"number without fraction digit", "[1.]", false},
        {"array where an object is wanted", "[]", true, true},
        {"object where an array is wanted", "{}", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString what = QStringLiteral("catalog reply");
        try {
            if (c.wantObject)
                (void)parseObject(c.bytes, what);
            else
                (void)parseArray(c.bytes, what);
            // Reached only when the parser returned, since a throw goes straight to the handler.
            // ADD_FAILURE does not leave the loop, so the remaining rows still run.
            ADD_FAILURE() << "parsed";
        } catch (const JSONDecodeError &error) {
            // The label given by the caller comes back as the path, so a message can say which
            // reply was bad.
            EXPECT_EQ(error.path(), what);
            EXPECT_FALSE(error.reason().isEmpty());
        }
        // This form does not care which container is on top, but it still wants one: [] and {}
        // pass, while 42 and null do not.
        EXPECT_EQ(tryParseDocument(c.bytes).has_value(), c.wellFormed);
    }
}

TEST(JsonParse, ReadsStandardJsonWithEscapesAndSurroundingSpace)
{
    const QJsonObject object =
        parseObject(R"(  {"url":"https:\/\/x.example\/a","name":"caf\u00e9 \ud83d\ude00","n":-0.5e1} )",
                    QStringLiteral("reply"));
    EXPECT_EQ(object.value(u"url").toString(), QStringLiteral("https://x.example/a"));
    EXPECT_EQ(object.value(u"name").toString(), QString::fromUtf8("café 😀"));
    EXPECT_EQ(object.value(u"n").toDouble(), -5.0);
}

// ---- Strict readers ----

class JsonStrictReaders : public ::testing::Test
{
protected:
    // Built anew for each test, as gtest makes a fresh fixture every time. Several members are
    // near misses for a type: whole is integral though written with a fraction, huge is integral
    // but far outside qint64, and label looks like a number but is a string.
    const QJsonObject record = parseObject(R"({
        "name": "Ada", "admin": true, "count": 42, "big": 9007199254740993, "ratio": 3.5,
        "whole": 2.0, "huge": 1e30, "child": {"k": 1}, "list": [1], "nothing": null,
        "label": "7"
    })", QStringLiteral("record"));
};

TEST_F(JsonStrictReaders, ReadValuesOfTheirType)
{
    EXPECT_EQ(requireString(record, u"name"), QStringLiteral("Ada"));
    EXPECT_TRUE(requireBool(record, u"admin"));
    EXPECT_EQ(requireInt64(record, u"count"), 42);
    EXPECT_EQ(requireInt64(record, u"big"), 9007199254740993LL); // beyond what a double holds
    // 2.0 has nothing after the point, so it counts as an integer. 3.5 does not, and the failure
    // table below expects it to be refused.
    EXPECT_EQ(requireInt64(record, u"whole"), 2);
    EXPECT_EQ(requireDouble(record, u"ratio"), 3.5);
    // An integer is also a valid double, so a caller need not care whether the service wrote 42 or
    // 42.0.
    EXPECT_EQ(requireDouble(record, u"count"), 42.0);
    EXPECT_EQ(requireObject(record, u"child").value(u"k").toInt(), 1);
    EXPECT_EQ(requireArray(record, u"list").size(), 1);
    EXPECT_EQ(optionalString(record, u"name"), QStringLiteral("Ada"));
    EXPECT_EQ(optionalInt64(record, u"count"), 42);
}

TEST_F(JsonStrictReaders, OptionalFormsTreatAbsentAndNullAsUnset)
{
    // One key holds null and the other is not in the record; both give an unset optional without a
    // throw. A value of the wrong type still throws, even from an optional reader, as the next
    // test shows with optionalDouble on a boolean.
    for (const char16_t *key : {u"nothing", u"absent"}) {
        SCOPED_TRACE(QString::fromUtf16(key).toStdString());
        EXPECT_FALSE(optionalString(record, key));
        EXPECT_FALSE(optionalBool(record, key));
        EXPECT_FALSE(optionalInt64(record, key));
        EXPECT_FALSE(optionalDouble(record, key));
        EXPECT_FALSE(optionalObject(record, key));
        EXPECT_FALSE(optionalArray(record, key));
    }
}

TEST_F(JsonStrictReaders, FailuresNameTheKeyUnderItsParent)
{
    const QString parent = QStringLiteral("tokens");
    const struct
    {
        const char *name;
        // Held as a callable so that the read throws inside the try block of the loop. A direct
        // call here would throw while the table was being built.
        std::function<void()> read;
        // Parent and key joined by a dot, or the key alone in the rows that pass no parent:
        // tokens.ratio, but label.
        const char *path;
        // Reasons speak of JSON types only, so 3.5 and 1e30 both read "found a number" with no
        // word on the fraction or the range. Null is reported as a type that was found, while an
        // absent key is "missing".
        const char *reason;
    } cases[] = {
        {"missing", [&] { (void)requireString(record, u"accessToken", parent); },
         "tokens.accessToken", "missing"},
        {"null where required", [&] { (void)requireString(record, u"nothing", parent); },
         "tokens.nothing", "expected a string, found null"},
        {"fraction as integer", [&] { (void)requireInt64(record, u"ratio", parent); },
         "tokens.ratio", "expected an integer, found a number"},
        {"integer out of range", [&] { (void)requireInt64(record, u"huge", parent); },
         "tokens.huge", "expected an integer, found a number"},
        {"numeric text as integer", [&] { (void)requireInt64(record, u"label"); },
         "label", "expected an integer, found a string"},
        {"string as bool", [&] { (void)requireBool(record, u"name"); },
         "name", "expected a boolean, found a string"},
        {"array as object", [&] { (void)requireObject(record, u"list"); },
         "list", "expected an object, found an array"},
        {"object as array", [&] { (void)optionalArray(record, u"child"); },
         "child", "expected an array, found an object"},
        {"optional of the wrong type", [&] { (void)optionalDouble(record, u"admin", parent); },
         "tokens.admin", "expected a number, found a boolean"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            ADD_FAILURE() << "read without error";
        } catch (const JSONDecodeError &error) {
            EXPECT_EQ(error.path(), QString::fromLatin1(c.path));
            EXPECT_EQ(error.reason(), QString::fromLatin1(c.reason));
        }
    }
}

TEST(JsonPaths, ComposeMembersAndElements)
{
    // An empty parent adds no leading dot. Longer paths come from feeding one result into the
    // next: games, then games[3], then games[3].title.
    EXPECT_EQ(memberPath({}, u"games"), QStringLiteral("games"));
    EXPECT_EQ(memberPath(elementPath(QStringLiteral("games"), 3), u"title"),
              QStringLiteral("games[3].title"));
}

// ---- Lenient readers ----

struct LenientCase
{
    const char *json;
    // Unset means the reader refused the value. That differs from an optional holding an empty
    // string, which is what lenientString gives for empty text.
    std::optional<QString> expected;
};

TEST(JsonLenientReaders, StringTakesTextAndNumbers)
{
    // A whole number loses its fraction, so 42.0 gives 42, while 3.5 keeps it. Booleans are
    // refused, not turned into words.
    const LenientCase cases[] = {
        {R"("x")", u"x"_qs}, {R"("")", u""_qs},    {"42", u"42"_qs},   {"42.0", u"42"_qs},
        {"-7", u"-7"_qs},    {"3.5", u"3.5"_qs},   {"true", {}},       {"null", {}},
        {"{}", {}},          {"[]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(lenientString(value(c.json)), c.expected);
    }
}

TEST(JsonLenientReaders, IdentifierTakesNumbersTextAndNestedObjects)
{
    // Narrower than lenientString: empty text and fractions identify nothing and are refused. An
    // object is entered through its id, and again if that holds another object, so the nested row
    // ends at deep. With an id of null the reader does not turn to value, which is not one of the
    // default keys.
    const LenientCase cases[] = {
        {"123", u"123"_qs},
        {"9007199254740993", u"9007199254740993"_qs},
        {R"("abc")", u"abc"_qs},
        {R"({"id": 7})", u"7"_qs},
        {R"({"id": {"id": "deep"}})", u"deep"_qs},
        {R"({"id": null, "value": "x"})", {}},
        {R"("")", {}},
        {"3.5", {}},
        {"true", {}},
        {R"({"other": 1})", {}},
        {R"({"id": ""})", {}},
        {"[1]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(lenientIdentifier(value(c.json)), c.expected);
    }
}

TEST(JsonLenientReaders, IdentifierTakesTheFirstPresentNestedKeyOnly)
{
    // The order of this list decides, not the order in the object: the second object names id
    // first, yet gameId wins and gives 5. A null gameId counts as absent, so the first object goes
    // on to id and gives z.
    const auto keys = {QStringView(u"gameId"), QStringView(u"id")};
    EXPECT_EQ(lenientIdentifier(value(R"({"gameId": null, "id": "z"})"), keys), u"z"_qs);
    EXPECT_EQ(lenientIdentifier(value(R"({"id": "z", "gameId": 5})"), keys), u"5"_qs);
    // A present key that holds no identifier is an answer too: no falling through to the next.
    EXPECT_EQ(lenientIdentifier(value(R"({"gameId": "", "id": "z"})"), keys), std::nullopt);
}

TEST(JsonLenientReaders, Int64TakesIntegralNumbersAndDecimalText)
{
    // Text is trimmed and must then be a whole decimal integer, so "3.5" is refused although the
    // bare number 2.0 is taken. The limits are exact: -9223372036854775808 is the smallest qint64
    // and fits, while 9223372036854775808 is one past the largest and is refused, not wrapped.
    const struct
    {
        const char *json;
        std::optional<qint64> expected;
    } cases[] = {
        {"42", 42},
        {"-7", -7},
        {"2.0", 2},
        {"9007199254740993", 9007199254740993LL},
        {R"("42")", 42},
        {R"(" 42 ")", 42},
        {R"("-9223372036854775808")", std::numeric_limits<qint64>::min()},
        {"3.5", {}},
        {"1e30", {}},
        {R"("4x")", {}},
        {R"("3.5")", {}},
        {R"("")", {}},
        {R"("9223372036854775808")", {}},
        {R"("0x10")", {}},
        {"true", {}},
        {"null", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(lenientInt64(value(c.json)), c.expected);
    }
}

TEST(JsonLenientReaders, DoubleAndBoolTakeTheirTextForms)
{
    // Each input goes through both readers to show where they part: among the numbers only 0 and 1
    // are also flags. The words inf and nan are refused though many number parsers take them,
    // which keeps out values that writeJson could not write back.
    const struct
    {
        const char *json;
        std::optional<double> number;
        // Unset is not the same as false: 0 and "False" hold false, while "yes" holds nothing. The
        // words true and false match in either case.
        std::optional<bool> flag;
    } cases[] = {
        {"3.5", 3.5, {}},
        {R"(" 1e3 ")", 1000.0, {}},
        {"0", 0.0, false},
        {"1", 1.0, true},
        {"2", 2.0, {}},
        {"0.5", 0.5, {}},
        {"true", {}, true},
        {R"("TRUE")", {}, true},
        {R"("False")", {}, false},
        {R"("yes")", {}, {}},
        {R"("abc")", {}, {}},
        {R"("inf")", {}, {}},
        {R"("nan")", {}, {}},
        {"null", {}, {}},
        {"[]", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(lenientDouble(value(c.json)), c.number);
        EXPECT_EQ(lenientBool(value(c.json)), c.flag);
    }
}

TEST(JsonLenientReaders, DateTakesISOTextWithAZoneAndUnixSeconds)
{
    // The offset is taken away to reach UTC, so 03:04:05.5 at -02:30 becomes 05:34:05.5. Numbers,
    // bare or as text, count seconds since 1970, and digits finer than a millisecond do not
    // survive. The thirtieth of February is refused, not rolled over into March, and 1e20 seconds
    // lies beyond any date Qt can hold.
    const struct
    {
        const char *json;
        const char *expectedUTC; // nullptr: refused
    } cases[] = {
        {R"("2024-01-02T03:04:05Z")", "2024-01-02T03:04:05.000Z"},
        {R"("2024-01-02T03:04:05.123Z")", "2024-01-02T03:04:05.123Z"},
        {R"("2024-01-02T03:04:05.123456Z")", "2024-01-02T03:04:05.123Z"},
        {R"("2024-01-02T03:04:05+01:00")", "2024-01-02T02:04:05.000Z"},
        {R"("2024-01-02T03:04:05.5-02:30")", "2024-01-02T05:34:05.500Z"},
        {"1704164645", "2024-01-02T03:04:05.000Z"},
        {"1704164645.25", "2024-01-02T03:04:05.250Z"},
        {R"("1704164645")", "2024-01-02T03:04:05.000Z"},
        {R"("2024-01-02T03:04:05")", nullptr}, // no zone: a different instant on every machine
        {R"("2024-02-30T03:04:05Z")", nullptr},
        {R"("soon")", nullptr},
        {R"("")", nullptr},
        {"1e20", nullptr},
        {"true", nullptr},
        {"null", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<QDateTime> date = lenientDate(value(c.json));
        // Fatal, because the text comparison below needs expectedUTC whenever a date came back. A
        // mismatch ends the whole test, not just this row.
        ASSERT_EQ(date.has_value(), c.expectedUTC != nullptr);
        if (date) {
            EXPECT_EQ(date->timeSpec(), Qt::UTC);
            EXPECT_EQ(date->toString(Qt::ISODateWithMs), QString::fromLatin1(c.expectedUTC));
        }
    }
}

// ---- The stored date form ----

TEST(JsonReferenceDate, RoundTripsKnownDates)
{
    // Seconds count from the start of 2001 in UTC, so earlier dates are negative: half a second
    // before it is -0.5. The 2024 row is Unix time 1704164645, and taking away the 978307200
    // seconds between 1970 and 2001 leaves 725857445.
    const struct
    {
        const char *iso;
        double seconds;
    } cases[] = {
        {"2001-01-01T00:00:00.000Z", 0.0},
        {"1970-01-01T00:00:00.000Z", -double(referenceDateUnixOffsetSeconds)},
        {"2024-01-02T03:04:05.123Z", 725857445.123},
        {"2000-12-31T23:59:59.500Z", -0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iso);
        // Compared within a few units in the last place, since .123 has no exact binary form. The
        // way back is compared as exact text, which works because that conversion rounds to whole
        // milliseconds.
        EXPECT_DOUBLE_EQ(referenceDateSeconds(utc(c.iso)), c.seconds);
        const QDateTime back = dateFromReferenceSeconds(c.seconds);
        EXPECT_EQ(back.timeSpec(), Qt::UTC);
        EXPECT_EQ(back.toString(Qt::ISODateWithMs), QString::fromLatin1(c.iso));
    }
}

TEST(JsonReferenceDate, RoundsToMillisecondsAndRefusesWhatIsNoDate)
{
    // Rounds to the nearest millisecond and does not cut off: 0.4 ms falls to 0 and 0.6 ms rises
    // to 1.
    EXPECT_EQ(dateFromReferenceSeconds(0.0004), utc("2001-01-01T00:00:00.000Z"));
    EXPECT_EQ(dateFromReferenceSeconds(0.0006), utc("2001-01-01T00:00:00.001Z"));
    // An invalid date has no number, and any ordinary value would read back as a real instant. NaN
    // turns into an invalid date again below, and writeJson refuses it.
    EXPECT_TRUE(std::isnan(referenceDateSeconds(QDateTime())));
    // 1e300 is finite, so a check for NaN and infinity alone would let it through. Its
    // milliseconds do not fit a qint64, and C++ leaves such a conversion undefined, so the range
    // has to be tested first.
    for (double nonsense : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(nonsense);
        EXPECT_FALSE(dateFromReferenceSeconds(nonsense).isValid());
    }
}

// ---- Writer ----

TEST(JsonWriter, EscapesStringsAndKeepsOtherTextAsUTF8)
{
    const struct
    {
        QString input;
        const char *plain;
        // Differs from plain in the URL row alone, so the option must leave backslashes and the
        // other escapes as they were.
        const char *slashesEscaped;
    } cases[] = {
        {u"a\"b\\c"_qs, R"("a\"b\\c")", R"("a\"b\\c")"},
        {u"\b\f\n\r\t"_qs, R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {QString(QChar(0)) + QChar(0x01) + QChar(0x1F), R"("\u0000\u0001\u001f")",
         R"("\u0000\u0001\u001f")"},
        {u"\x7f"_qs, "\"\x7f\"", "\"\x7f\""},
        {u"https://x.example/a"_qs, R"("https://x.example/a")", R"("https:\/\/x.example\/a")"},
        {QString::fromUtf8("café 東京 😀"), "\"café 東京 😀\"", "\"café 東京 😀\""},
        {u""_qs, R"("")", R"("")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(text(writeJson(c.input)), QString::fromUtf8(c.plain));
        EXPECT_EQ(text(writeJson(c.input, {.escapeForwardSlashes = true})),
                  QString::fromUtf8(c.slashesEscaped));
    }
}

TEST(JsonWriter, WritesIntegersWithoutFractionAndOtherNumbersShortest)
{
    // 42 and 42.0 give the same text, and whole values stay free of an exponent through
    // 9007199254740993. That row comes from the parser because a double literal would round it to
    // ...992. 1e20 is past qint64 and takes the exponent form. Other numbers get the fewest digits
    // that still read back as the same double.
    const struct
    {
        QJsonValue input;
        const char *expected;
    } cases[] = {
        {42, "42"},
        {42.0, "42"},
        {-7, "-7"},
        {0.0, "0"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {value("9007199254740993"), "9007199254740993"},
        {0.1, "0.1"},
        {-3.5, "-3.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1.5e-7, "1.5e-07"},
        {1e20, "1e+20"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        const QString written = text(writeJson(c.input));
        EXPECT_EQ(written, QString::fromLatin1(c.expected));
        // Both sides are doubles here, so 9007199254740993 is rounded to ...992 on each and would
        // pass even with a wrong last digit. The text comparison above is what guards the exact
        // integer.
        EXPECT_EQ(std::stod(written.toStdString()), c.input.toDouble()); // reads back the same
    }
}

TEST(JsonWriter, FailsRatherThanWriteInvalidJson)
{
    // The NaN sits three containers down beside good values, so one bad leaf must void the whole
    // result and leave no partial text.
    QJsonObject nested;
    nested.insert(u"ok"_qs, 1);
    nested.insert(u"deep"_qs, QJsonArray{1, QJsonObject{{u"x"_qs, std::nan("")}}});
    const struct
    {
        const char *name;
        // QString can hold half of a surrogate pair, but UTF-8 has no form for it, so the writer
        // has to check values and keys alike. The last row parses without error, which means such
        // a string can arrive in a reply and is stopped only when written.
        QJsonValue input;
    } cases[] = {
        {"NaN", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"negative infinity", -std::numeric_limits<double>::infinity()},
        {"undefined", QJsonValue(QJsonValue::Undefined)},
        {"lone high surrogate", QString(QChar(0xD800))},
        {"lone low surrogate", QString(QChar(0xDC00)) + u"a"_qs},
        {"high surrogate before a letter", QString(QChar(0xD83D)) + u"a"_qs},
        {"surrogate in a key", QJsonObject{{QString(QChar(0xDFFF)), 1}}},
        {"NaN deep inside", nested},
        {"parsed \\ud800 escape", value(R"("\ud800")")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(writeJson(c.input).has_value());
    }
}

TEST(JsonWriter, WritesCompactlyWithSortedKeysAndReadsBackEqual)
{
    // Keys stand out of order at the top and in both nested objects, so sorting only the outer
    // level would not be enough.
    const QJsonObject input = parseObject(R"({
        "zeta": [1, true, null, "s", {"b": 2, "a": [[], {}]}],
        "alpha": {"y": "x", "x": -1.25},
        "mid": "a/b"
    })", QStringLiteral("fixture"));
    const std::optional<QByteArray> written = writeJson(input);
    ASSERT_TRUE(written);
    // The exact text pins what equality cannot see: key order at every depth and the absence of
    // blanks. Arrays keep their own order.
    EXPECT_EQ(QString::fromUtf8(*written),
              uR"({"alpha":{"x":-1.25,"y":"x"},"mid":"a/b","zeta":[1,true,null,"s",{"a":[[],{}],"b":2}]})"_qs);
    // QJsonObject equality ignores the order in which keys were written, so this covers the
    // content alone.
    EXPECT_EQ(parseObject(*written, QStringLiteral("written")), input);
}

TEST(JsonWriter, SortsKeysByCodePointNotByUTF16Unit)
{
    const QString fullwidth = QString::fromUtf8("\uFF01"); // U+FF01, one UTF-16 unit
    const QString emoji = QString::fromUtf8("😀"); // U+1F600, a surrogate pair (D83D DE00)
    // The two orders disagree on this pair. By UTF-16 unit D83D is less than FF01, so the emoji
    // comes first; by code point FF01 is less than 1F600, so it comes last.
    const QJsonObject object{{emoji, 2}, {fullwidth, 1}, {u"a"_qs, 0}};
    EXPECT_EQ(text(writeJson(object)), QString::fromUtf8(R"({"a":0,"！":1,"😀":2})"));
    // Qt iterates in UTF-16 order; with sorting off that order shows through.
    EXPECT_EQ(text(writeJson(object, {.sortedKeys = false})),
              QString::fromUtf8(R"({"a":0,"😀":2,"！":1})"));
}

// ---- Ordered writer ----

TEST(OrderedJsonWriter, KeepsInsertionOrderAtEveryLevel)
{
    OrderedJsonObject message{{u"type"_qs, u"offer"_qs}, {u"sdp"_qs, u"v=0"_qs}};
    // insert returns the object, which lets the calls chain. Ordered containers keep their order
    // when nested, so z stays before a. A plain QJsonObject has no insertion order to keep, so b
    // and a come out as a and b.
    message.insert(u"id"_qs, 7)
        .insert(u"peer"_qs, OrderedJsonObject{{u"z"_qs, true}, {u"a"_qs, QJsonValue::Null}})
        .insert(u"list"_qs, OrderedJsonArray{1, OrderedJsonObject{{u"y"_qs, 1}, {u"x"_qs, 2}}})
        .insert(u"plain"_qs, QJsonObject{{u"b"_qs, 1}, {u"a"_qs, 2}});
    EXPECT_EQ(text(writeOrderedJson(message)),
              uR"({"type":"offer","sdp":"v=0","id":7,"peer":{"z":true,"a":null},)"
              uR"("list":[1,{"y":1,"x":2}],"plain":{"a":2,"b":1}})"_qs);
}

TEST(OrderedJsonWriter, ReinsertingKeepsThePositionAndTakesTheNewValue)
{
    OrderedJsonObject object{{u"b"_qs, 1}, {u"a"_qs, 2}};
    // The key is already there, so its value is replaced where it stands; appending would write b
    // twice or move it behind a.
    object.insert(u"b"_qs, u"again"_qs);
    EXPECT_EQ(text(writeOrderedJson(object)), uR"({"b":"again","a":2})"_qs);
}

TEST(OrderedJsonWriter, SharesTheWritersEscapingAndFailures)
{
    // The slash stands in the key and in the value, because the options must reach both.
    const OrderedJsonObject escaped{{u"u/rl"_qs, u"a/\n"_qs}};
    EXPECT_EQ(text(writeOrderedJson(escaped, {.escapeForwardSlashes = true})),
              uR"({"u\/rl":"a\/\n"})"_qs);
    // The failure has to pass up through an ordered object and the array around it.
    const OrderedJsonArray broken{OrderedJsonObject{{u"x"_qs, std::nan("")}}};
    EXPECT_FALSE(writeOrderedJson(broken).has_value());
}
