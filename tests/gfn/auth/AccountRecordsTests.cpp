/*
 * Checks the small account pieces that turn data into text and back: session JSON, form bodies,
 * token claims, the device id, error texts and the settings file. Sessions have two written forms,
 * an object that is read back and an ordered one compared byte for byte, and the tests hold them
 * to the same content. Most inputs start from a valid sample in which one thing is changed, so a
 * different result can be traced to that change.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/auth/FormURLEncoding.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/StableDeviceId.h"
#include "VeltranaPhone/gfn/auth/TokenClaims.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"

#include "tests/gfn/auth/AuthTestData.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::makeJWT;

// Dates in the JSON are seconds counted from this instant: referenceDate.addSecs(86400) is written
// as 86400. Another starting point would shift every stored date.
const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

TEST(AuthSessionJson, MinimalTokensWriteOnlyRequiredKeysAndReadBackAbsentOptionals)
{
    AuthSession session = testing::sampleSession(referenceDate.addSecs(86400));
    // The sample carries a refresh token, so it is taken out here. An absent optional must leave
    // no key behind, not even one holding null.
    session.tokens.refreshToken.reset();
    const QJsonObject encoded = authSessionToJson(session);
    const QJsonObject tokens = encoded.value(QStringLiteral("tokens")).toObject();
    // QJsonObject keeps its keys sorted, so this shows which keys exist but not the order of
    // writing; the stored form is checked for that separately.
    EXPECT_EQ(tokens.keys(), (QStringList{QStringLiteral("accessToken"), QStringLiteral("expiresAt")}));
    EXPECT_EQ(tokens.value(QStringLiteral("expiresAt")).toDouble(), 86400.0);

    const AuthSession decoded = authSessionFromJson(encoded);
    EXPECT_FALSE(decoded.tokens.refreshToken);
    EXPECT_FALSE(decoded.tokens.idToken);
    EXPECT_FALSE(decoded.tokens.clientToken);
    EXPECT_EQ(decoded.tokens.expiresAt, referenceDate.addSecs(86400));
    EXPECT_EQ(decoded.user.membershipTier, QStringLiteral("FREE"));
}

TEST(AuthSessionJson, FullSessionRoundTripsAndNullReadsAsAbsent)
{
    // An expiry at the reference itself is zero seconds, so the round trip also shows that zero is
    // read as a date and not as a missing value.
    AuthSession session = testing::sampleSession(referenceDate);
    session.tokens.idToken = QStringLiteral("id");
    session.tokens.clientToken = QStringLiteral("client");
    session.tokens.clientTokenExpiresAt = referenceDate.addSecs(30);
    session.user.email = QStringLiteral("a@b.c");
    session.user.avatarUrl = QStringLiteral("https://pic");
    const AuthSession back = authSessionFromJson(authSessionToJson(session));
    EXPECT_EQ(back.tokens.expiresAt, referenceDate);
    EXPECT_EQ(back.tokens.clientTokenExpiresAt, referenceDate.addSecs(30));
    EXPECT_EQ(back.tokens.idToken, session.tokens.idToken);
    EXPECT_EQ(back.user.email, session.user.email);
    EXPECT_EQ(back.provider.streamingServiceUrl, session.provider.streamingServiceUrl);

    QJsonObject withNull = authSessionToJson(session);
    // toObject returns a copy, so the changed tokens have to be inserted back.
    QJsonObject tokens = withNull.value(QStringLiteral("tokens")).toObject();
    tokens.insert(QStringLiteral("refreshToken"), QJsonValue::Null);
    withNull.insert(QStringLiteral("tokens"), tokens);
    EXPECT_FALSE(authSessionFromJson(withNull).tokens.refreshToken);
}

TEST(AuthSessionJson, StoredFormWritesEveryRecordsKeysInFieldOrder)
{
    AuthSession session = testing::sampleSession(referenceDate.addSecs(60));
    // A negative priority shows that the sign is kept; the optionals are filled below so that
    // their keys appear in the text too.
    session.provider.priority = -2;
    session.tokens.idToken = QStringLiteral("id");
    session.tokens.clientToken = QStringLiteral("client");
    session.tokens.clientTokenExpiresAt = referenceDate.addSecs(30);
    session.user.email = QStringLiteral("a@b.c");
    session.user.avatarUrl = QStringLiteral("https://pic");
    session.user.membershipTier = QStringLiteral("ULTIMATE");
    // Compared as bytes, because parsing into a QJsonObject would lose the key order being tested.
    // Whole seconds are written without a decimal part.
    EXPECT_EQ(json::writeOrderedJson(authSessionToStoredJson(session)),
              QByteArrayLiteral(R"({"provider":{"idpId":"idp-1","code":"NVIDIA","displayName":"NVIDIA",)"
                                R"("streamingServiceUrl":"https://cloudmatch.example/","priority":-2},)"
                                R"("tokens":{"accessToken":"access-old","refreshToken":"refresh-old","idToken":"id",)"
                                R"("expiresAt":60,"clientToken":"client","clientTokenExpiresAt":30},)"
                                R"("user":{"userId":"user-1","displayName":"Player","email":"a@b.c",)"
                                R"("avatarUrl":"https://pic","membershipTier":"ULTIMATE"}})"));
    // Both forms carry the same content.
    const auto reparsed = json::tryParseDocument(*json::writeOrderedJson(authSessionToStoredJson(session)));
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->object(), authSessionToJson(session));
}

TEST(AuthSessionJson, MissingOrMistypedRequiredKeysFailTheWholeSession)
{
    // Each case copies this valid object and spoils one key, so the error can only come from that
    // key.
    const QJsonObject good = authSessionToJson(testing::sampleSession(referenceDate));
    QJsonObject noUser = good;
    noUser.remove(QStringLiteral("user"));
    EXPECT_THROW((void)authSessionFromJson(noUser), JSONDecodeError);

    QJsonObject textDate = good;
    QJsonObject tokens = textDate.value(QStringLiteral("tokens")).toObject();
    tokens.insert(QStringLiteral("expiresAt"), QStringLiteral("2026-01-01"));
    textDate.insert(QStringLiteral("tokens"), tokens);
    EXPECT_THROW((void)authSessionFromJson(textDate), JSONDecodeError);

    QJsonObject fractionalPriority = good;
    QJsonObject provider = fractionalPriority.value(QStringLiteral("provider")).toObject();
    // Still a valid JSON number, but a priority must be whole: 1.5 fails the session instead of
    // being rounded.
    provider.insert(QStringLiteral("priority"), 1.5);
    fractionalPriority.insert(QStringLiteral("provider"), provider);
    EXPECT_THROW((void)authSessionFromJson(fractionalPriority), JSONDecodeError);
}

TEST(FormEncoding, EncodesComponentsAndJoinsPairsInOrder)
{
    EXPECT_EQ(formURLEncodedBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                  {QStringLiteral("scope"), QStringLiteral("openid consent email tk_client age")}}),
              QByteArrayLiteral("grant_type=refresh_token&scope=openid+consent+email+tk_client+age"));
    EXPECT_EQ(formURLEncodedBody({}), QByteArray());

    // A space becomes a plus, so a literal plus must be escaped or a reader would take it for a
    // space. Escaping works on UTF-8 bytes with upper-case hex: é is the two bytes C3 A9 and gives
    // %C3%A9.
    const std::pair<const char *, const char *> cases[] = {
        {"~-._Az09", "~-._Az09"}, {"*", "%2A"}, {"+", "%2B"}, {"/", "%2F"}, {"=", "%3D"},
        {"&", "%26"},             {"\n", "%0A"}, {"é", "%C3%A9"}, {"a b", "a+b"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(formURLEncodeComponent(QString::fromUtf8(input)), QString::fromLatin1(expected)) << input;
}

TEST(TokenClaimsTests, UserFromClaimsFollowsTheFallbacks)
{
    // Without a preferred_username the display name is the part of the email before the @, here
    // alice.
    const auto user = decodeUserFromJWT(makeJWT({{"sub", "u1"}, {"email", "alice@example.com"}, {"gfn_tier", "ULTIMATE"},
                                                 {"picture", "https://p"}}));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userId, QStringLiteral("u1"));
    EXPECT_EQ(user->displayName, QStringLiteral("alice"));
    EXPECT_EQ(user->membershipTier, QStringLiteral("ULTIMATE"));
    EXPECT_EQ(user->avatarUrl, QStringLiteral("https://p"));

    // With the subject alone, the name and tier get fixed defaults, while email and picture stay
    // absent.
    const auto bare = decodeUserFromJWT(makeJWT({{"sub", "u2"}}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->displayName, QStringLiteral("User"));
    EXPECT_EQ(bare->membershipTier, QStringLiteral("FREE"));
    EXPECT_FALSE(bare->email);
    EXPECT_FALSE(bare->avatarUrl);

    // A preferred_username that is present but empty still wins: the name stays empty instead of
    // falling back to x from the email.
    const auto emptyName = decodeUserFromJWT(makeJWT({{"sub", "u3"}, {"preferred_username", ""}, {"email", "x@y"}}));
    ASSERT_TRUE(emptyName);
    EXPECT_EQ(emptyName->displayName, QString());
}

TEST(TokenClaimsTests, MalformedTokensGiveNoUser)
{
    const QString good = makeJWT({{"sub", "u1"}});
    const QStringList segments = good.split(QLatin1Char('.'));
    const QString cases[] = {
        QStringLiteral("a..b"), // empty middle segment: only two segments remain
        makeJWT({{"email", "x@y"}}), // no subject
        segments[0] + QStringLiteral(".") + segments[1] + QStringLiteral(" .sig"), // whitespace in Base64
        segments[0] + QStringLiteral(".") + segments[1], // two segments
        segments[0] + QStringLiteral(".bm90IGpzb24.sig"), // "not json"
        makeJWT({{"sub", 5}}), // wrong type
    };
    for (const QString &token : cases)
        EXPECT_FALSE(decodeUserFromJWT(token)) << token.toStdString();
    // Leading and trailing dots are dropped segments, not failures.
    EXPECT_TRUE(decodeUserFromJWT(QStringLiteral(".") + good + QStringLiteral(".")));
    // The expiry reader keeps empty parts, so the same dots make it fail.
    EXPECT_FALSE(jwtExpiry(QStringLiteral(".") + makeJWT({{"exp", 10}})));
    // The same claims without the leading dot give 10, so the failure above comes from the dot
    // alone.
    EXPECT_EQ(jwtExpiry(makeJWT({{"exp", 10}})), 10.0);
    // The text "10" is not converted: exp must be a JSON number.
    EXPECT_FALSE(jwtExpiry(makeJWT({{"exp", "10"}})));
}

TEST(StableDeviceIdTests, MadeOnceInUpperCaseAndRemadeWhenEmpty)
{
    InMemoryPreferencesStore preferences;
    // An empty stored id counts as missing, so the first call has to make one and save it.
    preferences.setText(stableDeviceIdKey, QString());
    // The generator is fixed and its text is lower case with braces, so the expected id shows the
    // change to upper case and the dropped braces.
    const auto uuid = [] { return QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")); };
    const QString first = stableDeviceId(preferences, uuid);
    EXPECT_EQ(first, QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(preferences.text(stableDeviceIdKey), first);
    // This generator would give a different id, so getting the first one back shows that the
    // stored value was used.
    EXPECT_EQ(stableDeviceId(preferences, [] { return QUuid::createUuid(); }), first);
}

TEST(AuthErrorTests, TextsAreFixed)
{
    // requestFailed joins a label, a status and a body, and prints the status as given, even when
    // it is negative.
    const std::pair<AuthError, const char *> cases[] = {
        {AuthError::tokenExchangeFailed(QStringLiteral("m")), "Token exchange failed: m"},
        {AuthError::tokenRefreshFailed(QStringLiteral("m")), "Token refresh failed: m"},
        {AuthError::clientTokenFailed(QStringLiteral("m")), "Failed to obtain client token: m"},
        {AuthError::deviceFlowFailed(QStringLiteral("m")), "Device login failed: m"},
        {AuthError::requestFailed(QStringLiteral("User info"), -1, QStringLiteral("(empty)")),
         "User info failed: HTTP -1: (empty)"},
        {AuthError::noAuthCode(), "No authorization code received."},
        {AuthError::noSession(), "No authenticated session."},
        {AuthError::deviceFlowExpired(), "Login code expired. Please try again."},
        {AuthError::deviceFlowDenied(), "Login was denied."},
        {AuthError::secureStorageUnavailable(), "Secure account storage is unavailable."},
    };
    // what() returns a C string, so the characters are compared; a plain equality check would
    // compare pointers.
    for (const auto &[error, text] : cases)
        EXPECT_STREQ(error.what(), text);
}

TEST(GFNAuthConfigurationTests, SettingsFileOverridesOnlyTheKeysItHolds)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("gfn-auth.ini"));
    {
        // The inner scope ends this object before the file is read, because its destructor writes
        // pending changes to disk.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("GFNAuth/loginServiceBaseURL"), QStringLiteral("https://login.example"));
        settings.setValue(QStringLiteral("GFNAuth/primaryClientID"), QStringLiteral("primary"));
        settings.setValue(QStringLiteral("GFNAuth/refreshRetryDelaySeconds"), 90);
    }
    const GFNAuthConfiguration configuration = GFNAuthConfiguration::fromSettingsFile(path);
    EXPECT_EQ(configuration.loginServiceBaseURL, QUrl(QStringLiteral("https://login.example")));
    EXPECT_EQ(configuration.primaryClientID, QStringLiteral("primary"));
    // The file holds a bare number, which is read as seconds.
    EXPECT_EQ(configuration.refreshRetryDelay, std::chrono::seconds(90));
    // Keys left out of the file keep their defaults. The secret is then an empty optional, whereas
    // the second client id is an empty string, hence the two kinds of check.
    EXPECT_EQ(configuration.deviceDisplayName, QStringLiteral("Veltrana on Linux"));
    EXPECT_FALSE(configuration.clientSecret);
    EXPECT_TRUE(configuration.secondaryClientID.isEmpty());
}

} // namespace
} // namespace veltrana
