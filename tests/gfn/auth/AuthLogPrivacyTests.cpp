#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"

#include "tests/gfn/auth/AuthManagerFixture.h"
#include "tests/support/FakeHTTPTransport.h"

#include <QLoggingCategory>

namespace veltrana::testing {
namespace {

QStringList *capturedLines = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedLines)
        *capturedLines << message;
}

// Every line the sign-in writes, debug included, while a real login client renews over a
// scripted transport whose replies carry secret-looking values.
class AuthLogPrivacyTest : public AuthManagerFixture
{
protected:
    AuthLogPrivacyTest()
    {
        capturedLines = &m_lines;
        m_previous = qInstallMessageHandler(capture);
        QLoggingCategory::setFilterRules(QStringLiteral("com.brenhallow.Veltrana2.Auth.debug=true"));
    }
    ~AuthLogPrivacyTest() override
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        capturedLines = nullptr;
    }

    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(AuthLogPrivacyTest, NoTokenCodeOrSecretReachesTheLog)
{
    const QStringList secrets{"SECRET-ACCESS", "SECRET-REFRESH", "SECRET-CLIENT", "SECRET-ID", "SECRET-NEW-ACCESS",
                              "SECRET-NEW-CLIENT", "SECRET-CLIENT-SECRET", "SECRET-USER-CODE", "SECRET-DEVICE-CODE"};
    GFNAuthConfiguration configuration;
    configuration.loginServiceBaseURL = QUrl(QStringLiteral("https://login.example"));
    configuration.primaryClientID = QStringLiteral("primaryclientid");
    configuration.secondaryClientID = QStringLiteral("secondaryclientid");
    configuration.clientSecret = QStringLiteral("SECRET-CLIENT-SECRET");
    auto transport = std::make_shared<FakeHTTPTransport>();
    const auto api = std::make_shared<NVIDIAAuthAPI>(configuration, transport, m_clock.timeSource());

    AuthManagerParts parts;
    // Nothing renews in the background here.
    parts.backgroundScheduler = {[](const QString &) {}, [](const QString &, const QDateTime &) {}};
    parts.api = api;
    AuthSession session = sessionExpiringIn(-5);
    session.tokens.accessToken = QStringLiteral("SECRET-ACCESS");
    session.tokens.refreshToken = QStringLiteral("SECRET-REFRESH");
    session.tokens.idToken = QStringLiteral("SECRET-ID");
    session.tokens.clientToken = QStringLiteral("SECRET-CLIENT");
    session.tokens.clientTokenExpiresAt = in(100);
    parts.session = session;
    parts.persistence = m_persistence;
    parts.time = m_clock.timeSource();
    AuthManager auth(std::move(parts));

    // Client-token grant refused with a body that echoes the token, refresh grant on the first
    // client refused and then accepted, re-bootstrap failing with an echo of the new token.
    transport->enqueue(400, R"({"error":"invalid_grant","client_token":"SECRET-CLIENT"})");
    transport->enqueue(400, R"({"error":"invalid_grant","client_token":"SECRET-CLIENT"})");
    transport->enqueue(401, R"({"refresh_token":"SECRET-REFRESH"})");
    transport->enqueue(200, R"({"access_token":"SECRET-NEW-ACCESS","expires_in":3600})");
    transport->enqueue(500, R"({"access_token":"SECRET-NEW-ACCESS"})");
    runSync(auth.refreshSessionIfNeeded());
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("SECRET-NEW-ACCESS"));

    // A failing renewal after expiry logs the error with its rendered body.
    m_clock.advance(std::chrono::hours(2));
    transport->enqueue(500, R"({"refresh_token":"SECRET-REFRESH","device_code":"SECRET-DEVICE-CODE"})");
    runSync(auth.refreshSessionIfNeeded());

    // And with private values shown, the error texts still hold no secret: bodies are redacted.
    logging::setPrivateValuesVisible(true);
    m_clock.advance(std::chrono::minutes(2));
    transport->enqueue(503, R"({"user_code":"SECRET-USER-CODE","access_token":"SECRET-NEW-ACCESS"})");
    runSync(auth.refreshSessionIfNeeded());
    logging::setPrivateValuesVisible(false);
    auth.cancelAllAuthWork();

    ASSERT_FALSE(m_lines.isEmpty());
    EXPECT_TRUE(m_lines.join('\n').contains(QStringLiteral("refreshTokens with clientID=primaryc… → HTTP 401")));
    for (const QString &line : m_lines) {
        for (const QString &secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

} // namespace
} // namespace veltrana::testing
