/*
 * Checks text trimming, byte counting and control character rules, and the conversion between a
 * full session and the reduced credential that is kept. Each limit case starts from a fresh valid
 * session, changes one part of it and sends it through both the typed conversion and the store's
 * JSON conversion, which have to agree. Making a credential and turning one back into a session
 * fail with different error kinds, so the tests check the kind and not just the refusal.
 */
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/storage/XboxCredentialForm.h"
#include "VeltranaPhone/xbox/auth/XboxAuthSession.h"

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

// Builds a session that passes the credential limits. The token holds one scope while the session
// lists two, so a test can tell which of the two lists a conversion used.
XboxAuthSession session(QString refreshToken = QStringLiteral("refresh"))
{
    MicrosoftOAuthToken token;
    token.accessToken = QStringLiteral("access");
    token.refreshToken = std::move(refreshToken);
    token.scopes = {QStringLiteral("xboxlive.signin")};
    token.expiresAt = QDateTime(QDate(2026, 1, 1), QTime(1, 0), Qt::UTC);
    return XboxAuthSession{QStringLiteral("consumers"), QStringLiteral("client"),
                           {QStringLiteral("xboxlive.signin"), QStringLiteral("offline_access")}, token, std::nullopt};
}

// Gives the kind of the refusal, or nullopt when the conversion succeeds. An exception of another
// type is not caught here and fails the calling test.
std::optional<XboxAuthError::Kind> toCredentialFailure(const XboxAuthSession &value)
{
    try {
        (void)XboxRefreshTokenCredential::fromSession(value);
    } catch (const XboxAuthError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(XboxTextRules, TrimsWhitespaceAndNewlinesAndCountsUTF8Bytes)
{
    EXPECT_EQ(trimmedWhitespaceAndNewlines(u"\u00A0\u2028 a b\r\n\u0085"), QStringLiteral("a b"));
    // Tab is not in the trimming set, nor a zero-width space (a format character).
    EXPECT_EQ(trimmedWhitespaceAndNewlines(u"\ta\u200B"), QStringLiteral("\ta\u200B"));
    // The three characters take 1, 2 and 3 bytes, which makes 6. The code point on the next line
    // takes 4 bytes, although a QString holds it as two units.
    EXPECT_EQ(utf8Length(u"a\u00E9\u20AC"), 6);
    EXPECT_EQ(utf8Length(QString::fromUcs4(U"\U0001F600")), 4);

    // The soft hyphen and the zero-width characters count as control characters here, and so does
    // the tab, which trimming leaves in place.
    for (const char16_t control : {u'\t', u'\n', u'\r', u'\u007F', u'\u0085', u'\u00AD', u'\u200B', u'\u200D'})
        EXPECT_TRUE(containsControlCharacter(QStringLiteral("a") + QChar(control))) << int(control);
    EXPECT_FALSE(containsControlCharacter(u"a b\u00E9"));

    EXPECT_EQ(normalizedActivityScopeIdentifier(QStringLiteral("  abc\n")), QStringLiteral("abc"));
    EXPECT_EQ(normalizedActivityScopeIdentifier(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(normalizedActivityScopeIdentifier(QString()), std::nullopt);
    // 1024 is the longest identifier accepted; one character more gives nullopt, not a shortened
    // value.
    EXPECT_EQ(normalizedActivityScopeIdentifier(QString(1025, u'a')), std::nullopt);
    EXPECT_EQ(normalizedActivityScopeIdentifier(QString(1024, u'a'))->size(), 1024);
    EXPECT_EQ(normalizedActivityScopeIdentifier(std::nullopt), std::nullopt);
}

TEST(XboxAuthSession, CredentialKeepsOnlyTheLongLivedPartWithinItsLimits)
{
    XboxAuthSession withScope = session();
    withScope.tenant = QStringLiteral(" consumers");
    withScope.activityScopeIdentifier = QStringLiteral("xbox-activity-1");
    const auto credential = XboxRefreshTokenCredential::fromSession(withScope);
    EXPECT_EQ(credential.schemaVersion, 1);
    EXPECT_EQ(credential.tenant, QStringLiteral(" consumers")); // nothing is trimmed
    EXPECT_EQ(credential.refreshToken, QStringLiteral("refresh"));

    const XboxAuthSession rebuilt = credential.toSession();
    EXPECT_TRUE(rebuilt.token.accessToken.isEmpty());
    EXPECT_EQ(rebuilt.token.idToken, std::nullopt);
    EXPECT_EQ(rebuilt.token.tokenType, QStringLiteral("Bearer"));
    // The rebuilt token takes the session's two scopes, not the single scope the original token
    // held.
    EXPECT_EQ(rebuilt.token.scopes, withScope.scopes);
    // A date in year 1 is long past, so a token rebuilt without an access token cannot pass for a
    // current one.
    EXPECT_EQ(rebuilt.token.expiresAt.date().year(), 1);
    EXPECT_EQ(XboxRefreshTokenCredential::fromSession(rebuilt), credential);
    // The JSON round trip is the one the store uses.
    EXPECT_EQ(XboxRefreshTokenCredential::fromJson(credential.toJson()), credential);
    EXPECT_EQ(XboxAuthSession::fromJson(rebuilt.toJson()).token.expiresAt, rebuilt.token.expiresAt);
    // An absent identifier leaves its key out of the JSON altogether.
    EXPECT_FALSE(XboxRefreshTokenCredential::fromSession(session()).toJson().contains(QStringLiteral("activityScopeIdentifier")));

    struct Case
    {
        const char *name;
        std::function<void(XboxAuthSession &)> change;
        bool accepted;
    };
    // 128 characters of two bytes each are exactly 256 bytes. One more makes only 129 characters
    // but 258 bytes, so the two tenant cases show that the limit counts bytes.
    const QString twoByte(128, QChar(0x00E9));
    const std::vector<Case> cases{
        {"no refresh token", [](auto &s) { s.token.refreshToken.reset(); }, false},
        {"empty refresh token", [](auto &s) { s.token.refreshToken = QString(); }, false},
        {"refresh token with a line feed", [](auto &s) { s.token.refreshToken = QStringLiteral("a\nb"); }, false},
        {"refresh token of spaces", [](auto &s) { s.token.refreshToken = QStringLiteral("  "); }, true},
        {"tenant of 256 bytes", [&](auto &s) { s.tenant = twoByte; }, true},
        {"tenant of 258 bytes", [&](auto &s) { s.tenant = twoByte + QChar(0x00E9); }, false},
        {"client of 513 bytes", [](auto &s) { s.clientID = QString(513, u'c'); }, false},
        {"32 scopes", [](auto &s) { s.scopes = QStringList(32, QStringLiteral("s")); }, true},
        {"33 scopes", [](auto &s) { s.scopes = QStringList(33, QStringLiteral("s")); }, false},
        {"no scopes", [](auto &s) { s.scopes.clear(); }, false},
        {"scope of 2048 bytes", [](auto &s) { s.scopes = {QString(2048, u's')}; }, true},
        {"scope of 2049 bytes", [](auto &s) { s.scopes = {QString(2049, u's')}; }, false},
        {"scope with a soft hyphen", [](auto &s) { s.scopes = {QStringLiteral("a\u00ADb")}; }, false},
        {"empty activity scope", [](auto &s) { s.activityScopeIdentifier = QString(); }, false},
        {"activity scope of 1025 bytes", [](auto &s) { s.activityScopeIdentifier = QString(1025, u'a'); }, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new session for each case keeps one case's change from leaking into the next.
        XboxAuthSession changed = session();
        testCase.change(changed);
        const auto failure = toCredentialFailure(changed);
        EXPECT_EQ(failure, testCase.accepted ? std::nullopt : std::optional(XboxAuthError::Kind::sessionExpired));
        // The store applies the same rules to the session form.
        bool storeAccepts = true;
        try {
            (void)xboxcredential::credentialFromSession(changed.toJson());
        } catch (const XboxAuthError &) {
            storeAccepts = false;
        }
        EXPECT_EQ(storeAccepts, testCase.accepted);
    }
}

TEST(XboxAuthSession, StoredCredentialsOfAnotherSchemaOrOutOfLimitsAreRefused)
{
    XboxRefreshTokenCredential credential = XboxRefreshTokenCredential::fromSession(session());
    credential.schemaVersion = 2;
    EXPECT_THROW((void)credential.toSession(), XboxAuthError);
    // Restored so that the empty identifier is the only thing left to refuse.
    credential.schemaVersion = 1;
    credential.activityScopeIdentifier = QString();
    try {
        (void)credential.toSession();
        ADD_FAILURE() << "accepted an empty activity scope";
    } catch (const XboxAuthError &error) {
        // The same empty identifier gives sessionExpired when a credential is made from a session,
        // but persistenceUnavailable when a stored one is read back.
        EXPECT_EQ(error.kind(), XboxAuthError::Kind::persistenceUnavailable);
        EXPECT_EQ(error.text(), QStringLiteral("Secure Xbox account storage is unavailable."));
    }
    QJsonObject unknownKey = XboxRefreshTokenCredential::fromSession(session()).toJson();
    unknownKey.insert(QStringLiteral("extra"), 1);
    EXPECT_NO_THROW((void)XboxRefreshTokenCredential::fromJson(unknownKey));
    // Unlike an extra key, a missing schemaVersion already fails in decoding, before toSession can
    // compare the version.
    unknownKey.remove(QStringLiteral("schemaVersion"));
    EXPECT_THROW((void)XboxRefreshTokenCredential::fromJson(unknownKey), JSONDecodeError);
}

} // namespace
} // namespace veltrana::xbox
