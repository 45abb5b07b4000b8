#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using cloudmatch::normalizedZoneURL;

TEST(CloudMatchHeaders, FourteenIdentificationHeadersPlusOriginPair)
{
    const CloudMatchConfiguration configuration;
    const auto plain = cloudmatch::requestHeaders(configuration, QStringLiteral("tok"),
                                                  QStringLiteral("CID"), QStringLiteral("DID"), false);
    const auto withOrigin = cloudmatch::requestHeaders(configuration, QString(), QStringLiteral("CID"),
                                                       QStringLiteral("DID"), true);
    EXPECT_EQ(plain.size(), 14u);
    EXPECT_EQ(withOrigin.size(), 16u);
    EXPECT_EQ(plain.at("Authorization"), "GFNJWT tok");
    EXPECT_EQ(withOrigin.at("Authorization"), "GFNJWT ");
    EXPECT_EQ(plain.at("nv-client-id"), "CID");
    EXPECT_EQ(plain.at("x-device-id"), "DID");
    EXPECT_EQ(plain.at("nv-client-streamer"), "WEBRTC");
    EXPECT_EQ(plain.at("Content-Type"), "application/json");
    EXPECT_EQ(plain.at("nv-client-version"), "2.0.86.124");
    EXPECT_TRUE(plain.at("User-Agent").endsWith("GFN-PC/2.0.86.124"));
    EXPECT_EQ(withOrigin.at("Referer"), withOrigin.at("Origin") + '/');
    EXPECT_EQ(plain.count("Origin"), 0u);
}

TEST(CloudMatchZoneURL, OnlyHTTPSHostsUnderTheServiceDomainThatAreNotTheDefault)
{
    const CloudMatchConfiguration configuration;
    const struct
    {
        std::optional<QString> input;
        std::optional<QString> zone;
    } cases[] = {
        {QStringLiteral("  HTTPS://NP-Ams-06.Session.GFN-Service.Example:8443/v2/x?y=1 \n"),
         QStringLiteral("https://np-ams-06.session.gfn-service.example/")},
        {QStringLiteral("http://np-ams-06.session.gfn-service.example/"), std::nullopt},
        {QStringLiteral("https://gfn-service.example.evil.example/"), std::nullopt},
        {QStringLiteral("https://evilgfn-service.example/"), std::nullopt},
        {QStringLiteral("https://PROD.session.gfn-service.example/"), std::nullopt},
        {QStringLiteral("https://prod.session.gfn-service.example"), std::nullopt},
        {QStringLiteral("np-ams-06.session.gfn-service.example"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizedZoneURL(configuration, c.input), c.zone) << c.input.value_or("<none>").toStdString();
}

TEST(CloudMatchBaseURL, TheTokenGoesOnlyToTheServiceDomain)
{
    CloudMatchConfiguration configuration;
    const struct
    {
        const char *base;
        bool accepted;
    } cases[] = {
        {"https://prod.session.gfn-service.example", true},
        {"https://gfn-service.example", true},
        {"https://NP.GFN-SERVICE.EXAMPLE/", true},
        {"http://prod.session.gfn-service.example", false},
        {"https://gfn-service.example.evil.example", false},
        {"https://evilgfn-service.example", false},
        {"https://user:pw@prod.gfn-service.example", false},
        {"https://10.0.0.1", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cloudmatch::isServiceBaseURL(configuration, QString::fromLatin1(c.base)), c.accepted)
            << c.base;

    configuration.serviceDomain = QStringLiteral("127.0.0.1");
    configuration.requireHTTPS = false;
    EXPECT_TRUE(cloudmatch::isServiceBaseURL(configuration, QStringLiteral("http://127.0.0.1:8080")));
}

TEST(CloudMatchSessionIds, OnlyOnePathSegmentOfUnreservedCharacters)
{
    EXPECT_TRUE(cloudmatch::isUsableSessionId(QStringLiteral("3f2a-b_c.d~e")));
    for (const char *bad : {"", "a/b", "..", "a?b", "a#b", "a b", "%2F"})
        EXPECT_FALSE(cloudmatch::isUsableSessionId(QString::fromLatin1(bad))) << bad;
}

TEST(CloudMatchQueryItems, LanguageFollowsTheSettingOrTheCurrentLocale)
{
    StreamSettings settings;
    settings.keyboardLayout = QStringLiteral("de-DE");
    settings.gameLanguage = QStringLiteral("de_DE");
    const auto explicitItems = cloudmatch::sessionQueryItems(settings);
    ASSERT_EQ(explicitItems.size(), 2);
    EXPECT_EQ(explicitItems.at(0), std::pair(QStringLiteral("keyboardLayout"), QStringLiteral("de-DE")));
    EXPECT_EQ(explicitItems.at(1), std::pair(QStringLiteral("languageCode"), QStringLiteral("de_DE")));

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Zulu, QLocale::SouthAfrica));
    settings.gameLanguage = QStringLiteral("automatic");
    EXPECT_EQ(cloudmatch::sessionQueryItems(settings).at(1).second, QStringLiteral("en_US"));
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(cloudmatch::sessionQueryItems(settings).at(1).second, QStringLiteral("fr_FR"));
    QLocale::setDefault(previous);
}

TEST(CloudMatchRequestURL, URLsThatDoNotFormARequestAreRefused)
{
    EXPECT_EQ(cloudmatch::requestURL(QStringLiteral("https://a.gfn-service.example"),
                                     QStringLiteral("/v2/session"), QStringLiteral("x"))
                  .toString(),
              QStringLiteral("https://a.gfn-service.example/v2/session"));
    for (const char *prefix : {"https://", "", "https://[::1", "://x"})
        EXPECT_ANY_THROW((void)cloudmatch::requestURL(QString::fromLatin1(prefix),
                                                      QStringLiteral("/v2/session"),
                                                      QStringLiteral("x")))
            << prefix;
}

} // namespace
} // namespace veltrana
