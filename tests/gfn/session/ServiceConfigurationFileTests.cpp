#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/MESConfiguration.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

class ServiceSettingsFile : public ::testing::Test
{
protected:
    QString write(const std::initializer_list<std::pair<const char *, QString>> &values)
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const auto &[key, value] : values)
            settings.setValue(QLatin1String(key), value);
        return path;
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("gfn-auth.ini"));
};

TEST_F(ServiceSettingsFile, SessionServiceKeysOverrideTheDefaultsAndOnlyThose)
{
    write({{"CloudMatch/defaultBaseURL", QStringLiteral("https://127.0.0.1:8443/")},
           {"CloudMatch/serviceDomain", QStringLiteral("127.0.0.1")},
           {"CloudMatch/webClientOrigin", QString()},
           {"GFNAuth/primaryClientID", QStringLiteral("not ours")}});
    const CloudMatchConfiguration configuration = CloudMatchConfiguration::fromSettingsFile(path);
    EXPECT_EQ(configuration.defaultBaseURL, QStringLiteral("https://127.0.0.1:8443")) << "the trailing / stays off";
    EXPECT_EQ(configuration.serviceDomain, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(configuration.webClientOrigin, CloudMatchConfiguration{}.webClientOrigin) << "an empty value blanked it";
    EXPECT_TRUE(configuration.requireHTTPS);
}

TEST_F(ServiceSettingsFile, MembershipKeysOverrideTheDefaultsAndOnlyThose)
{
    write({{"MES/membershipHost", QStringLiteral("membership.example")},
           {"MES/webClientId", QStringLiteral("00000000-0000-4000-8000-000000000001")},
           {"CloudMatch/webClientOrigin", QStringLiteral("https://elsewhere.example")}});
    MESConfiguration defaults;
    defaults.defaultVpcId = QStringLiteral("NP-TEST-01");
    const MESConfiguration configuration = MESConfiguration::fromSettingsFile(path, defaults);
    EXPECT_EQ(configuration.membershipHost, QStringLiteral("membership.example"));
    EXPECT_EQ(configuration.webClientId, QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(configuration.webClientOrigin, MESConfiguration{}.webClientOrigin) << "read from another group";
    EXPECT_EQ(configuration.defaultVpcId, QStringLiteral("NP-TEST-01"));
}

// A deployment whose session servers and membership cannot have the standard port (a local test
// service run without privileges) names theirs; a value that is no port keeps the standard one.
TEST_F(ServiceSettingsFile, ServerPortsComeFromTheFileWhenTheyArePorts)
{
    const struct
    {
        const char *value;
        int port;
    } cases[] = {{"8443", 8443}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"-1", 0}, {"https", 0}, {"", 0}};
    for (const auto &entry : cases) {
        write({{"CloudMatch/sessionServerPort", QString::fromLatin1(entry.value)},
               {"MES/membershipPort", QString::fromLatin1(entry.value)}});
        const CloudMatchConfiguration session = CloudMatchConfiguration::fromSettingsFile(path);
        EXPECT_EQ(session.sessionServerPort, entry.port ? entry.port : 443) << entry.value;
        EXPECT_EQ(MESConfiguration::fromSettingsFile(path).membershipPort, entry.port) << entry.value;
    }
}

TEST(SessionServerAddress, NamesTheConfiguredPortOnlyWhereTheAddressHasNone)
{
    CloudMatchConfiguration standard;
    EXPECT_EQ(standard.serverAddressURL(QStringLiteral("10.1.2.3")), QStringLiteral("https://10.1.2.3"));
    CloudMatchConfiguration local;
    local.sessionServerPort = 8443;
    EXPECT_EQ(local.serverAddressURL(QStringLiteral("127.0.0.1")), QStringLiteral("https://127.0.0.1:8443"));
    EXPECT_EQ(local.serverAddressURL(QStringLiteral("127.0.0.1:9000")), QStringLiteral("https://127.0.0.1:9000"));
}

TEST_F(ServiceSettingsFile, AMissingFileKeepsEveryDefault)
{
    const CloudMatchConfiguration session = CloudMatchConfiguration::fromSettingsFile(folder.filePath(QStringLiteral("absent.ini")));
    EXPECT_EQ(session.defaultBaseURL, CloudMatchConfiguration{}.defaultBaseURL);
    EXPECT_EQ(session.serviceDomain, CloudMatchConfiguration{}.serviceDomain);
    EXPECT_EQ(session.sessionServerPort, 443);
    const MESConfiguration membership = MESConfiguration::fromSettingsFile(folder.filePath(QStringLiteral("absent.ini")));
    EXPECT_TRUE(membership.membershipHost.isEmpty());
    EXPECT_EQ(membership.defaultVpcId, MESConfiguration{}.defaultVpcId);
}

} // namespace
} // namespace veltrana
