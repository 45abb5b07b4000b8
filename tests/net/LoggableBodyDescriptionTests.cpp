/*
 * Checks the exact text loggableBodyDescription produces for a response body: a parenthesised note
 * for a body it does not print, otherwise compact JSON in which the values of sensitive keys are
 * replaced. Most tests are tables of body and expected text run through one helper, so key order,
 * spacing and escaping are part of what is fixed here. The last test assembles body and
 * expectation from a key name instead.
 */
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <gtest/gtest.h>

using veltrana::loggableBodyDescription;

namespace {

// The body is built from a C string, which ends at the first zero byte, so a row cannot carry an
// embedded NUL.
struct Case
{
    const char *name;
    QByteArray body;
    const char *expected;
};

void expectDescriptions(std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some expected texts hold non-ASCII characters; reading them as Latin-1 would turn the
        // two bytes of "é" into two characters.
        EXPECT_EQ(loggableBodyDescription(c.body), QString::fromUtf8(c.expected));
    }
}

} // namespace

TEST(LoggableBodyDescription, NamesBodiesThatAreNotJsonBySize)
{
    // Only objects and arrays are printed, so scalars count as non-JSON here even though they are
    // valid JSON texts. Sizes are those of the raw body in bytes: the string row is 3 with its
    // quotes. The truncated row matters most, as it holds the start of a token and only its size
    // may appear.
    expectDescriptions({
        {"empty", "", "(empty)"},
        {"plain text", "hello", "(non-JSON response, 5 bytes)"},
        {"top-level number", "42", "(non-JSON response, 2 bytes)"},
        {"top-level string", R"("x")", "(non-JSON response, 3 bytes)"},
        {"top-level null", "null", "(non-JSON response, 4 bytes)"},
        {"truncated", R"({"access_token":"abc)", "(non-JSON response, 20 bytes)"},
        {"HTML error page", "<html>502</html>", "(non-JSON response, 16 bytes)"},
        // Qt's parser accepts these three; JSON does not.
        {"raw newline in a string", "{\"a\":\"x\ny\"}", "(non-JSON response, 11 bytes)"},
        {"unknown escape", R"(["\q"])", "(non-JSON response, 6 bytes)"},
        {"number without leading digit", "[.5]", "(non-JSON response, 4 bytes)"},
        {"invalid UTF-8", "{\"a\":\"\xc3\x28\"}", "(non-JSON response, 10 bytes)"},
        // Parses, but the lone surrogate has no UTF-8 form to print.
        {"lone surrogate escape", R"(["\ud800"])", "(unprintable JSON response, 10 bytes)"},
    });
}

TEST(LoggableBodyDescription, RedactsEverySensitiveKeyWhateverItHolds)
{
    // Matching ignores case and accepts snake, kebab and camel spelling. The replacement is always
    // the same string, whatever the value's type, and it takes the place of a whole object or
    // array: nothing inside "tokens" survives, while "keep" is searched further. Upper-case keys
    // sort before lower-case ones, hence "Authorization" ahead of "access_token". Line breaks
    // inside the input literals are JSON whitespace and vanish from the output.
    expectDescriptions({
        {"snake and kebab case",
         R"({"access_token":"a","Refresh-Token":"b","device_code":"c","user_code":"d",
             "client_secret":"e","code_verifier":"f","Authorization":"Bearer g","code":1,
             "password_hint":"h","x-api-credential":"i"})",
         R"({"Authorization":"<redacted>","Refresh-Token":"<redacted>","access_token":"<redacted>",)"
         R"("client_secret":"<redacted>","code":"<redacted>","code_verifier":"<redacted>",)"
         R"("device_code":"<redacted>","password_hint":"<redacted>","user_code":"<redacted>",)"
         R"("x-api-credential":"<redacted>"})"},
        {"camel case",
         R"({"deviceCode":1,"userCode":2,"authCode":3,"accessToken":4,"clientSecret":5,
             "refreshToken":6,"IDToken":7,"codeVerifier":8})",
         R"({"IDToken":"<redacted>","accessToken":"<redacted>","authCode":"<redacted>",)"
         R"("clientSecret":"<redacted>","codeVerifier":"<redacted>","deviceCode":"<redacted>",)"
         R"("refreshToken":"<redacted>","userCode":"<redacted>"})"},
        {"whole object and array values",
         R"({"tokens":{"id":"x","nested":[1,2]},"secrets":["a","b"],"keep":{"token":null}})",
         R"({"keep":{"token":"<redacted>"},"secrets":"<redacted>","tokens":"<redacted>"})"},
        {"inside each element of an array",
         R"([{"code":"1","name":"a"},{"name":"b","userCode":"2"},[{"client_secret":3}]])",
         R"([{"code":"<redacted>","name":"a"},{"name":"b","userCode":"<redacted>"},)"
         R"([{"client_secret":"<redacted>"}]])"},
    });
}

TEST(LoggableBodyDescription, LeavesLookalikesAndValuesVisible)
{
    // A sensitive word inside a longer one is not enough: "codec" and "zipcode" contain "code" but
    // stay. Plurals differ by word, since "codes" stays while "tokens" and "secrets" are redacted
    // in the test above.
    expectDescriptions({
        {"keys that only resemble secrets",
         R"({"codec":"h264","zipcode":"10115","expires_in":600,"verification_uri":"u",
             "encoding":"gzip","codes":2,"authorized":true,"Codec":"av1"})",
         R"({"Codec":"av1","authorized":true,"codec":"h264","codes":2,"encoding":"gzip",)"
         R"("expires_in":600,"verification_uri":"u","zipcode":"10115"})"},
        // Only keys are matched: strings and array elements that look secret stay.
        {"secret-looking values", R"({"kind":"access_token","list":["password","code"]})",
         R"({"kind":"access_token","list":["password","code"]})"},
    });
}

TEST(LoggableBodyDescription, WritesCompactSortedJsonWithEscapedSlashes)
{
    expectDescriptions({
        {"keys sorted at every level, spaces gone",
         R"({ "z": 1, "a": { "y": [true, null], "b": -2.5 }, "m": "x" })",
         R"({"a":{"b":-2.5,"y":[true,null]},"m":"x","z":1})"},
        {"slashes escaped", R"({"url":"https://cdn.example/box/art.png"})",
         R"({"url":"https:\/\/cdn.example\/box\/art.png"})"},
        {"integral numbers lose their fraction", R"({"n":1.0,"m":1e2,"f":0.25})",
         R"({"f":0.25,"m":100,"n":1})"},
        {"non-ASCII kept as UTF-8, escapes decoded", R"(["Café 東京","\u00e9","\"q\"\t"])",
         R"(["Café 東京","é","\"q\"\t"])"},
        {"empty containers", "[{},[]]", "[{},[]]"},
    });
}

TEST(LoggableBodyDescription, HandlesTheDeepestNestingTheParserAllows)
{
    // Qt stops at 1024 levels, so the recursive walk is bounded; one more is not JSON.
    const QByteArray deepest = QByteArray(1024, '[') + QByteArray(1024, ']');
    // Nested arrays with nothing else in them are already compact, so the output must equal the
    // input.
    EXPECT_EQ(loggableBodyDescription(deepest), QString::fromLatin1(deepest));
    const QByteArray tooDeep = QByteArray(1025, '[') + QByteArray(1025, ']');
    // 1025 opening and 1025 closing brackets make the 2050 bytes.
    EXPECT_EQ(loggableBodyDescription(tooDeep), QStringLiteral("(non-JSON response, 2050 bytes)"));
}

TEST(LoggableBodyDescription, RedactsKeysSignaturesCookiesAndJwtsInEverySpelling)
{
    // Hides the file-level Case within this test; a row needs only a key and whether its value
    // must disappear.
    struct Case
    {
        const char *key;
        bool secret;
    };
    // "key" alone does not make a name secret: "apiKey" and "privateKey" are redacted, but
    // "publicKey" and "keyId" are not. Likewise "signature" matches and "signed" does not.
    const Case cases[] = {
        {"apiKey", true},        {"api_key", true},       {"X-Api-Key", true},     {"apikey", true},
        {"privateKey", true},    {"private_key", true},   {"PRIVATE-KEY", true},   {"signature", true},
        {"urlSignature", true},  {"x-amz-signature", true}, {"cookie", true},      {"Set-Cookie", true},
        {"cookies", true},       {"jwt", true},           {"gfnJwt", true},        {"JWT", true},
        // Near misses stay readable: they carry no secret.
        {"keyboardLayout", false}, {"publicKey", false},  {"keyId", false},        {"signed", false},
        {"apiVersion", false},   {"privacy", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // The value is an object whose own key "v" is harmless, so it vanishes only if the outer
        // key matches. For "jwt" the body is {"jwt":{"v":"s3cret"},"z":1} and the result
        // {"jwt":"<redacted>","z":1}. A new key must sort before "z", because the output is sorted
        // and the expectation puts "z" last.
        const QByteArray body = QByteArrayLiteral(R"({")") + c.key + QByteArrayLiteral(R"(":{"v":"s3cret"},"z":1})");
        const QString expected = QStringLiteral(R"({"%1":%2,"z":1})")
                                     .arg(QString::fromLatin1(c.key),
                                          c.secret ? QStringLiteral(R"("<redacted>")") : QStringLiteral(R"({"v":"s3cret"})"));
        EXPECT_EQ(loggableBodyDescription(body), expected);
    }
}
