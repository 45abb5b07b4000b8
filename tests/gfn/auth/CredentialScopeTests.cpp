/*
 * Checks that credentials saved for one login deployment stay out of reach of others sharing the
 * same keychain. A scope string is derived from the configuration and turned into a keychain
 * service name, which the store then uses for saving and loading. The first test covers the scope
 * value itself, and the second carries it through real stores over one in-memory keychain. That
 * keychain is shared on purpose: with separate ones, the isolation checks would pass even if
 * scoping did nothing.
 */
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"

#include "tests/support/TaskTesting.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

GFNAuthConfiguration deployment(const QString &login, const QString &client = QStringLiteral("client-a"))
{
    GFNAuthConfiguration configuration;
    configuration.loginServiceBaseURL = QUrl(login);
    configuration.serviceDiscoveryURL = QUrl(login + QStringLiteral("v1/serviceUrls"));
    configuration.primaryClientID = client;
    return configuration;
}

TEST(CredentialScope, EachDeploymentHasItsOwnAndTheBuiltInOneNone)
{
    // An empty scope stands for the built-in deployment and leads to the plain service name, as
    // the next test checks.
    EXPECT_TRUE(GFNAuthConfiguration{}.credentialScope().isEmpty());

    const QString first = deployment(QStringLiteral("https://127.0.0.1:40001/")).credentialScope();
    EXPECT_EQ(deployment(QStringLiteral("https://127.0.0.1:40001/")).credentialScope(), first) << "not stable";
    // The anchors make this an exact format check: sixteen lowercase hex digits and nothing around
    // them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(first).hasMatch()) << first.toStdString();
    // Another local service on another port, another operator, another client identity.
    EXPECT_NE(deployment(QStringLiteral("https://127.0.0.1:40002/")).credentialScope(), first);
    EXPECT_NE(deployment(QStringLiteral("https://login.operator.example/")).credentialScope(), first);
    EXPECT_NE(deployment(QStringLiteral("https://127.0.0.1:40001/"), QStringLiteral("client-b")).credentialScope(), first);
}

TEST(CredentialScope, AnAccountStoredForOneDeploymentIsNotOfferedToAnother)
{
    using testing::runSync;
    const auto keychain = std::make_shared<InMemoryKeychain>();
    const QString scope = deployment(QStringLiteral("https://127.0.0.1:40001/")).credentialScope();
    KeychainCredentialStore first(CloudCredentialNamespace::riRodavNow, keychain,
                                  KeychainCredentialStore::scopedService(scope));
    runSync(first.save(QByteArrayLiteral("{\"an\":\"account\"}")));

    KeychainCredentialStore second(
        CloudCredentialNamespace::riRodavNow, keychain,
        KeychainCredentialStore::scopedService(deployment(QStringLiteral("https://127.0.0.1:40002/")).credentialScope()));
    // A missing item is reported by an exception, not by an empty result.
    EXPECT_THROW(runSync(second.load()), std::exception);
    KeychainCredentialStore builtIn(CloudCredentialNamespace::riRodavNow, keychain,
                                    KeychainCredentialStore::scopedService(QString()));
    EXPECT_THROW(runSync(builtIn.load()), std::exception);
    EXPECT_EQ(builtIn.service(), KeychainCredentialStore::applicationService);

    // Inside its scope the item keeps the namespace's own account name.
    EXPECT_EQ(keychain->item(KeychainCredentialStore::applicationService + u'/' + scope, QStringLiteral("gfn-auth-session")),
              QByteArrayLiteral("{\"an\":\"account\"}"));
    // Reading back through the first store shows that the failed loads above left its item in
    // place.
    EXPECT_EQ(runSync(first.load()), QByteArrayLiteral("{\"an\":\"account\"}"));
}

} // namespace
} // namespace veltrana
