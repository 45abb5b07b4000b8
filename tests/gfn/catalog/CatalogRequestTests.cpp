/*
 * The outgoing side of the catalog is pinned here: request headers, query texts, error texts and
 * the configuration read from a settings file. Headers are compared as complete ordered lists, and
 * queries mostly by fragments that must appear or vanish when an option changes. The GamesError
 * tests fix both the wording and the kind, along with the phrase matching that recognises a
 * rejected query field. The configuration test writes one settings file twice and reads it after
 * each write, so its second half depends on values left by the first.
 */
#include "VeltranaPhone/gfn/catalog/CatalogQueries.h"
#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"
#include "VeltranaPhone/gfn/catalog/CatalogRequestHeaders.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include "VeltranaPhone/core/Errors.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Only the origin and the client identifier are set, the two values the expected header lists
// below take from the configuration. The other members keep their defaults.
GamesClientConfiguration configuration()
{
    GamesClientConfiguration c;
    c.webClientOrigin = QStringLiteral("https://play.example.test");
    c.clientId = QStringLiteral("11111111-2222-4333-8444-555555555555");
    return c;
}

// Both header functions share this signature, so a plain function pointer can select either one.
// The request starts without headers, which means the returned list holds exactly what the
// function added, in the order it added it.
QList<HTTPRequest::Header> headersOf(void (*apply)(HTTPRequest &, const QString &, const GamesClientConfiguration &))
{
    HTTPRequest request;
    apply(request, QStringLiteral("tok.en"), configuration());
    return request.headers;
}

// Both header sets share this text. Its last part repeats the version that the lists expect in
// nv-client-version, so a change to that version has to reach all three places.
const QByteArray userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                             "Chrome/128.0.0.0 Safari/537.36 NVIDIACEFClient/HEAD/debb5919f6 GFN-PC/2.0.86.124";

// Comparing the lists checks order, spelling and count as well as the values. The Referer is the
// configured origin with a slash added, and the token follows the GFNJWT scheme name.
TEST(CatalogRequestHeaders, nativeSetIsByteExact)
{
    const QList<HTTPRequest::Header> expected{
        {"Accept", "application/json, text/plain, */*"},
        {"Origin", "https://play.example.test"},
        {"Referer", "https://play.example.test/"},
        {"Authorization", "GFNJWT tok.en"},
        {"nv-client-id", "11111111-2222-4333-8444-555555555555"},
        {"nv-client-type", "NATIVE"},
        {"nv-client-version", "2.0.86.124"},
        {"nv-client-streamer", "NVIDIA-CLASSIC"},
        {"nv-device-os", "WINDOWS"},
        {"nv-device-type", "DESKTOP"},
        {"nv-device-make", "UNKNOWN"},
        {"nv-device-model", "UNKNOWN"},
        {"nv-browser-type", "CHROME"},
        {"User-Agent", userAgent},
    };
    EXPECT_EQ(headersOf(applyNativeRequestHeaders), expected);
}

// This set differs from the native one in three values: Accept, nv-client-type and
// nv-client-streamer. Names and order are the same, so either set can fully replace the other.
TEST(CatalogRequestHeaders, browserSetIsByteExact)
{
    const QList<HTTPRequest::Header> expected{
        {"Accept", "application/json"},
        {"Origin", "https://play.example.test"},
        {"Referer", "https://play.example.test/"},
        {"Authorization", "GFNJWT tok.en"},
        {"nv-client-id", "11111111-2222-4333-8444-555555555555"},
        {"nv-client-type", "BROWSER"},
        {"nv-client-version", "2.0.86.124"},
        {"nv-client-streamer", "WEBRTC"},
        {"nv-device-os", "WINDOWS"},
        {"nv-device-type", "DESKTOP"},
        {"nv-device-make", "UNKNOWN"},
        {"nv-device-model", "UNKNOWN"},
        {"nv-browser-type", "CHROME"},
        {"User-Agent", userAgent},
    };
    EXPECT_EQ(headersOf(applyBrowserRequestHeaders), expected);
}

TEST(CatalogRequestHeaders, laterSetReplacesEveryValue)
{
    HTTPRequest request;
    // The lower-case name tests that header names match without regard to case. If they did not,
    // this entry would survive beside "Accept" and the count below would be 15 instead of 14.
    request.setHeader("accept", "text/html");
    applyNativeRequestHeaders(request, QStringLiteral("a"), configuration());
    applyBrowserRequestHeaders(request, QStringLiteral("b"), configuration());
    EXPECT_EQ(request.headers.size(), 14);
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("nv-client-type"), QByteArray("BROWSER"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("GFNJWT b"));
}

// Each factory fixes the kind and puts its own prefix in front of the text it is given. The HTTP
// case also works the status into the message, so 503 with "Unavailable" ends in "HTTP 503:
// Unavailable", and its number stays available through statusCode().
TEST(GamesError, kindsAndTexts)
{
    struct Case
    {
        GamesError error;
        GamesError::Kind kind;
        const char *text;
    };
    const Case cases[] = {
        {GamesError::fetchFailed(QStringLiteral("boom")), GamesError::Kind::fetchFailed, "Games fetch failed: boom"},
        {GamesError::httpStatus(503, QStringLiteral("Unavailable")), GamesError::Kind::httpStatus,
         "Games fetch failed: HTTP 503: Unavailable"},
        {GamesError::graphql(QStringLiteral("A; B")), GamesError::Kind::graphql, "Games GraphQL error: A; B"},
        {GamesError::pagination(QStringLiteral("loop")), GamesError::Kind::pagination, "Games pagination failed: loop"},
        {GamesError::unauthorized(), GamesError::Kind::unauthorized, "Games authentication was rejected."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_STREQ(c.error.what(), c.text);
    }
    EXPECT_EQ(GamesError::httpStatus(503, QStringLiteral("x")).statusCode(), 503);
}

// An absent list and an empty one both mean success, so a caller can pass the decoded errors on
// without testing them first.
TEST(GamesError, graphQLErrorListsJoinEveryMessage)
{
    EXPECT_NO_THROW(throwIfGraphQLErrors(std::nullopt));
    EXPECT_NO_THROW(throwIfGraphQLErrors(QList<GQLError>()));
    try {
        throwIfGraphQLErrors(QList<GQLError>{{QStringLiteral("A")}, {QStringLiteral("B")}});
        FAIL();
    } catch (const GamesError &error) {
        EXPECT_EQ(error.kind(), GamesError::Kind::graphql);
        // message() gives the joined texts alone, while what() adds the prefix of the kind. Code
        // that examines the service's wording should use the former.
        EXPECT_EQ(error.message(), QStringLiteral("A; B"));
        EXPECT_STREQ(error.what(), "Games GraphQL error: A; B");
    }
}

// A match needs the phrase "Cannot query field" and one of certain field names in quotes, and
// neither depends on case. The last case names a matching field but leaves out the quotes. Fields
// such as genres and subscriptions don't match, although their message has the same form.
TEST(GamesError, missingInstallToPlayFields)
{
    EXPECT_TRUE(isMissingInstallToPlayFieldError(QStringLiteral("Cannot query field \"installed\" on type \"Library\".")));
    EXPECT_TRUE(isMissingInstallToPlayFieldError(QStringLiteral("cannot query field \"PLAYTYPE\"")));
    EXPECT_TRUE(isMissingInstallToPlayFieldError(QStringLiteral("x Cannot query field \"cloudSaveSupported\" y")));
    EXPECT_FALSE(isMissingInstallToPlayFieldError(QStringLiteral("Cannot query field \"subscriptions\"")));
    EXPECT_FALSE(isMissingInstallToPlayFieldError(QStringLiteral("Cannot query field \"genres\"")));
    EXPECT_FALSE(isMissingInstallToPlayFieldError(QStringLiteral("Cannot query field installed")));
}

TEST(CatalogQueries, optionalPartsLeaveTheQuery)
{
    // With default options the query includes the optional fields. The fragments below name
    // neighbouring fields together, so they check order and spacing too.
    const QString full = catalogquery::browse(false, {});
    EXPECT_TRUE(full.startsWith(QLatin1String("query GetFilterBrowseResults($vpcId: String!, $locale: String!, "
                                              "$sortString: String!, $fetchCount: Int!, $cursor: String!, $filters: AppFilterFields!)")));
    for (const char *field : {"id title genres", "appStore subscriptions", "minimumSizeInBytes cloudSaveSupported",
                              "installed playStatus", " playType"})
        EXPECT_TRUE(full.contains(QLatin1String(field))) << field;

    // With the three options off, the optional fields must vanish without leaving stray text. The
    // fragments check the joins: title is followed directly by supportedControls, and the library
    // selection closes right after selected.
    const QString lean = catalogquery::browse(false, {false, false, false});
    EXPECT_TRUE(lean.contains(QLatin1String("items { id title supportedControls")));
    for (const char *field : {"genres", "subscriptions", "minimumSizeInBytes", "cloudSaveSupported", "installed",
                              "playStatus", "playType"})
        EXPECT_FALSE(lean.contains(QLatin1String(field))) << field;
    EXPECT_TRUE(lean.contains(QLatin1String("library { status selected }")));
    EXPECT_TRUE(lean.contains(QLatin1String("appStore supportedControls")));

    // A search adds its variable in two places, the declaration and the argument list. GraphQL
    // rejects a query that uses an undeclared variable, so both must change together. The options
    // act separately: turning off the second one removes subscriptions and leaves genres.
    const QString search = catalogquery::browse(true, {true, false, true});
    EXPECT_TRUE(search.contains(QLatin1String("$cursor: String!, $searchString: String!, $filters: AppFilterFields!")));
    EXPECT_TRUE(search.contains(QLatin1String("after: $cursor, searchQuery: $searchString, filters: $filters")));
    EXPECT_TRUE(search.contains(QLatin1String("genres")));
    EXPECT_FALSE(search.contains(QLatin1String("subscriptions")));

    // The flag picks the mutation, true for adding and false for removing. The full text is
    // compared because the argument called variantId is filled from a variable called $cmsId.
    EXPECT_EQ(catalogquery::ownership(true),
              QStringLiteral("mutation AddOwnedVariant($cmsId: String!, $locale: String!) { addOwnedVariant(language: "
                             "$locale, variantId: $cmsId) { app { id } } }"));
    EXPECT_TRUE(catalogquery::ownership(false).startsWith(QLatin1String("mutation RemoveOwnedVariant(")));
    EXPECT_TRUE(catalogquery::availability().contains(QLatin1String("stateDetails")));
    // App details leave images out of the query, so a game built from that reply has no artwork of
    // its own.
    EXPECT_FALSE(catalogquery::appDetails().contains(QLatin1String("images")));
}

TEST(GamesClientConfiguration, readsTheCatalogGroupAndRefusesUnsafeValues)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("gfn-auth.ini"));
    {
        // The inner scope matters: QSettings writes pending changes when it is destroyed, so the
        // file is complete before it is read back below.
        QSettings settings(path, QSettings::IniFormat);
        // The client identifier and the origin come from other groups of the file, not from
        // Catalog, and must still reach the configuration.
        settings.setValue(QStringLiteral("MES/webClientId"), QStringLiteral("11111111-2222-4333-8444-555555555555"));
        settings.setValue(QStringLiteral("CloudMatch/webClientOrigin"), QStringLiteral("https://play.example.test"));
        settings.setValue(QStringLiteral("Catalog/graphQLEndpoint"), QStringLiteral("https://games.example.test/graphql"));
        settings.setValue(QStringLiteral("Catalog/publicListHost"), QStringLiteral("https://static.example.test/"));
        settings.setValue(QStringLiteral("Catalog/imageCDNHost"), QStringLiteral("img.example.test"));
        settings.setValue(QStringLiteral("Catalog/appMetadataQueryHash"), QString(64, QLatin1Char('b')));
    }
    const GamesClientConfiguration read = GamesClientConfiguration::fromSettingsFile(path);
    EXPECT_EQ(read.graphQLEndpoint, QUrl(QStringLiteral("https://games.example.test/graphql")));
    // The host was stored with a trailing slash, and the prefix must still have just one slash
    // between host and path.
    EXPECT_EQ(read.publicListPrefix(), QStringLiteral("https://static.example.test/supported-public-game-list/locales/gfnpc-"));
    EXPECT_EQ(read.imageCDNHost, QStringLiteral("img.example.test"));
    EXPECT_EQ(read.clientId, QStringLiteral("11111111-2222-4333-8444-555555555555"));
    EXPECT_EQ(read.webClientOrigin, QStringLiteral("https://play.example.test"));
    EXPECT_EQ(read.appMetadataQueryHash, QString(64, QLatin1Char('b')));

    {
        // Opening the file again keeps the earlier keys, so only the values set here change.
        QSettings settings(path, QSettings::IniFormat);
        // The token would travel in the clear, and a malformed hash names no stored query.
        settings.setValue(QStringLiteral("Catalog/graphQLEndpoint"), QStringLiteral("http://games.example.test/graphql"));
        // Sixty-four lower-case letters were accepted above; the same length in upper case is
        // refused.
        settings.setValue(QStringLiteral("Catalog/appMetadataQueryHash"), QString(64, QLatin1Char('B')));
        // The identifier from the first block is still in the MES group, so this shows that the
        // Catalog group's own value wins over it.
        settings.setValue(QStringLiteral("Catalog/clientId"), QStringLiteral("own-id"));
    }
    // A default-built configuration serves as the yardstick, so the test needn't repeat the
    // built-in values. Refusal works per value: the endpoint and the hash fall back while the
    // client identifier from the same file is used.
    const GamesClientConfiguration defaults;
    const GamesClientConfiguration refused = GamesClientConfiguration::fromSettingsFile(path);
    EXPECT_EQ(refused.graphQLEndpoint, defaults.graphQLEndpoint);
    EXPECT_EQ(refused.appMetadataQueryHash, defaults.appMetadataQueryHash);
    EXPECT_EQ(refused.clientId, QStringLiteral("own-id"));
}

} // namespace
} // namespace veltrana
