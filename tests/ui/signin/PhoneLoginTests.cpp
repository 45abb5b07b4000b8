/*
 * The tests drive a PhoneLoginModel over an account manager whose login client, m_api, is
 * scripted. A test queues answers in discover, deviceFlow and poll, makes the model, calls it, and
 * runs the event loop until the expected state appears. An entry in m_api->gates holds the call of
 * that name back until its value is set, which makes the states in between observable. Calls are
 * logged by name in m_api->calls, so a test can check what was asked as well as what is shown.
 * Queue an answer or insert a gate before the step that needs it.
 */
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/ui/signin/DeviceCodeFormat.h"
#include "VeltranaPhone/ui/signin/PhoneLoginModel.h"
#include "VeltranaPhone/ui/signin/QRCodeImage.h"
#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/gfn/auth/AuthManagerFixture.h"
#include "tests/support/EventWaiting.h"
#include "tests/ui/signin/SignInFixtures.h"
#include "tests/ui/signin/QRDecoding.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using Phase = PhoneLoginModel::Phase;
using testing::failure;
using testing::value;


LoginProvider provider(const char *idp, const char *name, qint64 priority)
{
    return LoginProvider{QString::fromLatin1(idp), QString::fromLatin1(name), QString::fromLatin1(name),
                         QStringLiteral("https://play.example/"), priority};
}


NetworkError offline()
{
    return NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError);
}

// The sign-in model over the real account manager, whose login client the test scripts.
class PhoneLogin : public testing::AuthManagerFixture
{
protected:
    PhoneLogin()
    {
        // Codes wait for the user until the test lets them through.
        m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>());
    }
    // The model holds a pointer to the manager of the base fixture, so it goes while that manager
    // still exists.
    ~PhoneLogin() override { model.reset(); }

    // Each call replaces the previous model and its tester, so a reference from an earlier call
    // dangles afterwards. In Fatal mode the tester ends the test program as soon as the provider
    // list breaks a rule of Qt's item models, so row changes are checked in every test that uses
    // make().
    PhoneLoginModel &make()
    {
        model = std::make_unique<PhoneLoginModel>(&manager(std::nullopt, true), opener);
        tester = std::make_unique<QAbstractItemModelTester>(model->providerList(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        return *model;
    }
    // Gives up after five seconds and reports that through its result instead of failing by
    // itself, so callers wrap it in ASSERT_TRUE.
    bool settle(const std::function<bool()> &done) { return testing::processEventsUntil(done, 5s); }
    // Reads the names in row order, so comparing the result checks the sorting too.
    QStringList shownNames() const
    {
        QStringList names;
        for (const LoginProvider &p : model->providerList()->providers())
            names << p.displayName;
        return names;
    }

    // Handed to the models and kept by the fixture, so one record of opened addresses spans all
    // the models of a test.
    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    std::unique_ptr<PhoneLoginModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(PhoneLogin, ProvidersShowByPriorityKeepingDiscoveryOrderForTies)
{
    // B and C tie at priority 1 and keep their order of discovery; A has 2 and goes last, though
    // it was discovered first.
    m_api->discover.push_back(value(QList<LoginProvider>{provider("idp-a", "A", 2), provider("idp-b", "B", 1),
                                                         provider("nvidia-idp", "C", 1)}));
    PhoneLoginModel &login = make();
    EXPECT_FALSE(login.providersLoaded());
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return login.providersLoaded(); }));
    EXPECT_EQ(shownNames(), (QStringList{"B", "C", "A"}));
    EXPECT_FALSE(login.discoveryFailed());
    // Green is for the NVIDIA provider by its identity, whatever its name.
    const auto isNVIDIA = [&](int row) {
        return login.providerList()->index(row).data(LoginProviderListModel::isNVIDIARole).toBool();
    };
    EXPECT_FALSE(isNVIDIA(0));
    EXPECT_TRUE(isNVIDIA(1));
    EXPECT_FALSE(isNVIDIA(2));

    // A second tap while the first attempt still waits for its code starts over with the second.
    m_api->gates.insert(QStringLiteral("startDeviceFlow"), AsyncResult<void>());
    // Rows count in the shown order, not the discovered one: row 2 is A (idp-a) and row 0 is B
    // (idp-b).
    login.chooseProvider(2);
    login.chooseProvider(0);
    // A call is logged before its gate holds it, so the count reaches 2 although neither attempt
    // has its code yet.
    ASSERT_TRUE(settle([&] { return m_api->count(QStringLiteral("startDeviceFlow")) == 2; }));
    EXPECT_EQ(login.selectedProvider()->idpId, QStringLiteral("idp-b"));
    EXPECT_EQ(m_api->calls.filter(QStringLiteral("startDeviceFlow")),
              (QStringList{"startDeviceFlow(idp-a)", "startDeviceFlow(idp-b)"}));
}

// Discovery that fails or finds nothing is no dead end: the built-in provider signs in, and a
// retry asks the service again.
TEST_F(PhoneLogin, FailedOrEmptyDiscoveryOffersTheBuiltInProviderAndARetry)
{
    struct Case
    {
        const char *name;
        std::function<QList<LoginProvider>()> answer;
    };
    // An empty answer is a successful call, yet the model must treat it like the network error:
    // discoveryFailed() is true and the built-in provider fills the list.
    const Case cases[] = {
        {"offline", failure<QList<LoginProvider>>(offline())},
        {"empty", value(QList<LoginProvider>{})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_api->discover.push_back(c.answer);
        PhoneLoginModel &login = make();
        login.loadProviders();
        ASSERT_TRUE(settle([&] { return login.providersLoaded(); }));
        EXPECT_TRUE(login.discoveryFailed());
        EXPECT_EQ(shownNames(), QStringList{"NVIDIA"});

        m_api->discover.push_back(value(QList<LoginProvider>{provider("idp-x", "Partner", 1)}));
        login.loadProviders();
        // providersLoaded() already held before the retry, so the wait is for discoveryFailed() to
        // turn false.
        ASSERT_TRUE(settle([&] { return !login.discoveryFailed(); }));
        EXPECT_EQ(shownNames(), QStringList{"Partner"});
    }
    // The built-in provider starts a real sign-in.
    m_api->discover.push_back(failure<QList<LoginProvider>>(offline()));
    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    PhoneLoginModel &login = make();
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return login.discoveryFailed(); }));
    login.chooseProvider(0);
    // The gate on pollDeviceFlow from the constructor holds the login in this phase; no poll
    // answer is queued here.
    ASSERT_TRUE(settle([&] { return login.phase() == Phase::showingPIN; }));
    EXPECT_TRUE(m_api->calls.contains(QStringLiteral("startDeviceFlow(nvidia-idp)")));
    EXPECT_EQ(login.code(), QStringLiteral("ABCD1234"));
}

// A retry that finds the built-in provider shown the same signs in with the service's own
// record of it: its streaming address, not the built-in one.
TEST_F(PhoneLogin, ARetryFindingTheBuiltInProviderSignsInWithTheDiscoveredOne)
{
    m_api->discover.push_back(failure<QList<LoginProvider>>(offline()));
    PhoneLoginModel &login = make();
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return login.discoveryFailed(); }));
    // Pins the built-in address first, so that the last expectation proves the record was swapped.
    ASSERT_EQ(login.providerList()->providers().at(0).streamingServiceUrl.toStdString(), "https://default.example/");

    // Attached after the first load, so it counts only what the retry does. The id and the name
    // stay the same and only the address differs, so the record must be replaced without a
    // dataChanged signal.
    QSignalSpy changed(login.providerList(), &QAbstractItemModel::dataChanged);
    m_api->discover.push_back(value(QList<LoginProvider>{provider("nvidia-idp", "NVIDIA", 0)}));
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return !login.discoveryFailed() && !login.isDiscovering(); }));
    EXPECT_EQ(changed.count(), 0) << "nothing the row shows changed";
    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    login.chooseProvider(0);
    ASSERT_TRUE(login.selectedProvider());
    EXPECT_EQ(login.selectedProvider()->streamingServiceUrl.toStdString(), "https://play.example/");
}

// Shown again, the screen asks anew; what it shows stays (and keeps its focus) until the answer
// replaces it, row by row.
// Asked for before the screen is made, the providers are asked for once: the screen's first load
// takes that discovery, in flight or done; its later loads (a retry, the screen shown again) and
// a load after the screen went away ask again.
TEST_F(PhoneLogin, TheScreensFirstLoadTakesAPreparedDiscovery)
{
    const QList<LoginProvider> one{provider("idp-a", "A", 0)};
    // Both rounds make the same calls; they differ only in whether the prepared discovery has its
    // answer before loadProviders() runs.
    for (const bool answeredFirst : {false, true}) {
        SCOPED_TRACE(answeredFirst ? "answered before the screen loads" : "still in flight");
        // Two answers for three requests: prepareProviders() and the first loadProviders() share
        // one, the second loadProviders() uses the other.
        m_api->discover.push_back(value(one));
        m_api->discover.push_back(value(one));
        PhoneLoginModel &login = make();
        // The call log outlives the model. The second round starts with the two discoveries of the
        // first already logged, so counts are taken relative to this value.
        const int before = m_api->count(QStringLiteral("discoverProviders"));
        login.prepareProviders();
        if (answeredFirst) {
            ASSERT_TRUE(settle([&] { return login.providersLoaded(); }));
        }
        login.loadProviders();
        ASSERT_TRUE(settle([&] { return login.providersLoaded() && !login.isDiscovering(); }));
        EXPECT_EQ(m_api->count(QStringLiteral("discoverProviders")) - before, 1);
        EXPECT_EQ(shownNames(), QStringList{"A"});
        login.loadProviders();
        ASSERT_TRUE(settle([&] { return m_api->count(QStringLiteral("discoverProviders")) - before == 2; }));
        ASSERT_TRUE(settle([&] { return !login.isDiscovering(); }));
    }
    m_api->discover.push_back(value(one));
    m_api->discover.push_back(value(one));
    PhoneLoginModel &login = make();
    const int before = m_api->count(QStringLiteral("discoverProviders"));
    login.prepareProviders();
    // stop() gives up the claim on the prepared discovery, so the next load has to ask for itself.
    // If it still took the prepared one, the count would stay at 1 and the wait below would run
    // out.
    login.stop();
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return m_api->count(QStringLiteral("discoverProviders")) - before == 2; }));
}

TEST_F(PhoneLogin, ReloadKeepsTheShownListUntilTheAnswerReplacesIt)
{
    const QList<LoginProvider> two{provider("idp-a", "A", 0), provider("idp-b", "B", 1)};
    m_api->discover.push_back(value(two));
    PhoneLoginModel &login = make();
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return login.providersLoaded(); }));

    // The spies start after the first load, whose own row changes must not count.
    QSignalSpy removed(login.providerList(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(login.providerList(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(login.providerList(), &QAbstractItemModel::modelReset);
    // Holds the second answer back, so the list can be checked while the discovery is in flight.
    m_api->gates.insert(QStringLiteral("discoverProviders"), AsyncResult<void>());
    m_api->discover.push_back(value(two));
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return m_api->count(QStringLiteral("discoverProviders")) == 2; }));
    EXPECT_TRUE(login.isDiscovering());
    EXPECT_EQ(shownNames(), (QStringList{"A", "B"}));
    m_api->gates[QStringLiteral("discoverProviders")].setValue();
    ASSERT_TRUE(settle([&] { return !login.isDiscovering(); }));
    EXPECT_EQ(removed.count() + inserted.count() + reset.count(), 0) << "the same list changes no row";

    m_api->gates.remove(QStringLiteral("discoverProviders"));
    // Going from A, B to A alone must remove one row. A model reset would make a Qt Quick view
    // rebuild all its delegates, and the focused row would be lost with them.
    m_api->discover.push_back(value(QList<LoginProvider>{provider("idp-a", "A", 0)}));
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return !login.isDiscovering(); }));
    EXPECT_EQ(shownNames(), QStringList{"A"});
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(PhoneLogin, FollowsTheLoginPhaseAndRetriesWithTheLastChoice)
{
    m_api->discover.push_back(value(QList<LoginProvider>{provider("idp-a", "A", 0)}));
    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    // The refusal is queued at once but stays behind the poll gate, so the code shows before the
    // login fails.
    m_api->poll.push_back(failure<AuthTokens>(AuthError::deviceFlowDenied()));
    PhoneLoginModel &login = make();
    login.loadProviders();
    ASSERT_TRUE(settle([&] { return login.providersLoaded(); }));
    login.chooseProvider(0);
    ASSERT_TRUE(settle([&] { return login.phase() == Phase::showingPIN; }));
    EXPECT_EQ(login.verificationAddress(), QStringLiteral("login.example/device"));
    EXPECT_EQ(login.completeVerificationAddress(), QStringLiteral("https://login.example/device?user_code=ABCD1234"));

    m_api->gates[QStringLiteral("pollDeviceFlow")].setValue();
    ASSERT_TRUE(settle([&] { return login.phase() == Phase::failed; }));
    EXPECT_FALSE(login.failureMessage().isEmpty());

    // Replaces the released gate under the same key. With the old one, the second attempt's poll
    // would not be held and the code phase might pass before the test sees it.
    m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>());
    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    login.tryAgain();
    ASSERT_TRUE(settle([&] { return login.phase() == Phase::showingPIN; }));
    EXPECT_EQ(m_api->calls.filter(QStringLiteral("startDeviceFlow")).last(), QStringLiteral("startDeviceFlow(idp-a)"));
    // Cancelling takes effect within the call: the phase is checked without running the event
    // loop.
    login.cancel();
    EXPECT_EQ(login.phase(), Phase::idle);

    // A rebuilt screen has no choice: the manager then picks the service's first provider.
    m_api->discover.push_back(value(QList<LoginProvider>{provider("idp-first", "First", 0)}));
    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    // A second model on the same manager, with nothing loaded or chosen. As a local it is gone
    // before the fixture's manager is.
    PhoneLoginModel rebuilt(&*m_manager, opener);
    rebuilt.tryAgain();
    ASSERT_TRUE(settle([&] { return rebuilt.phase() == Phase::showingPIN; }));
    EXPECT_EQ(m_api->calls.filter(QStringLiteral("startDeviceFlow")).last(),
              QStringLiteral("startDeviceFlow(idp-first)"));
}

// The address comes from the service; only a plain https web address may reach the desktop.
TEST_F(PhoneLogin, OpensOnlyHttpsAddressesOnThisPhone)
{
    struct Case
    {
        QString complete;
        bool opens;
    };
    const Case cases[] = {
        {QStringLiteral("https://login.example/device?user_code=ABCD1234"), true},
        {QStringLiteral("http://login.example/device?user_code=ABCD1234"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("steam://run/1"), false},
        {QStringLiteral("https:///no-host"), false},
        {QStringLiteral("not a url at all"), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.complete.toStdString());
        // The opener is shared by all cases, so the address opened by the first one must not count
        // for the next.
        opener->opened.clear();
        m_api->deviceFlow.push_back(value(testing::sampleDeviceCode(c.complete)));
        PhoneLoginModel &login = make();
        login.chooseProvider(-1); // no such row: nothing starts
        EXPECT_EQ(login.phase(), Phase::idle);
        // Starts the login on the manager directly, without discovery or a chosen row; the model
        // must follow a login it did not start.
        static_cast<void>(m_manager->startLogin(provider("idp-a", "A", 0)));
        ASSERT_TRUE(settle([&] { return login.phase() == Phase::showingPIN; }));
        EXPECT_EQ(login.canOpenOnThisPhone(), c.opens);
        // Called even when canOpenOnThisPhone() is false: the refusal must lie in the model
        // itself, not only in a hidden button.
        login.openOnThisPhone();
        EXPECT_EQ(opener->opened, c.opens ? QList<QUrl>{QUrl(c.complete)} : QList<QUrl>{});
    }
}

TEST(DeviceCodeGrouping, EightCharactersSplitInTwoByWhatTheUserSees)
{
    // Only exactly eight characters are split; seven, nine or none come back unchanged. In the
    // accent case the ten code units are cut after the fifth, since the accent belongs to the E
    // before it: a cut after four units would leave the D in the second half.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ABCD1234"), QStringLiteral("ABCD \u2014 1234")},
        {QStringLiteral("ABC1234"), QStringLiteral("ABC1234")},
        {QStringLiteral("ABCDE1234"), QStringLiteral("ABCDE1234")},
        {QString(), QString()},
        // An accent combined with its letter is one character: eight as seen, ten code units.
        {QStringLiteral("AE\u0301CD12E\u03013"), QStringLiteral("AE\u0301CD \u2014 12E\u03013")},
    };
    for (const auto &[code, shown] : cases)
        EXPECT_EQ(groupedDeviceCode(code), shown) << code.toStdString();
    // Two emoji of two code units each: eight as seen.
    EXPECT_EQ(groupedDeviceCode(QStringLiteral("\U0001F3AEBC\U0001F3AE1234")),
              QStringLiteral("\U0001F3AEBC\U0001F3AE \u2014 1234"));
}

} // namespace
} // namespace veltrana
