/*
 * Checks the pure parts of library syncing without any transport: reading loosely typed JSON
 * values, mapping GraphQL error codes to error kinds, decoding whole replies, and the texts and
 * canonical forms of the shared types. The tables feed small JSON fragments or full bodies to one
 * function at a time. They pin down where the readers are tolerant, as with numbers sent as text,
 * and where a single wrong type has to reject the reply.
 */
#include "VeltranaPhone/gfn/library/LibrarySyncReplies.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// The text is wrapped in an array because the document parser may refuse a bare number or string
// at the top level. Text that does not parse gives an empty array, whose element 0 is an undefined
// value, so a typing slip in a table acts like a missing field.
QJsonValue jsonValue(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

TEST(LibrarySyncReplies, FlexibleIntegers)
{
    struct Case
    {
        const char *json;
        std::optional<qint64> expected;
    };
    // Text is accepted when it is a plain whole number with an optional sign, so "+7" gives 7.
    // Spaces, fractions, exponents and values beyond 64 bits give no value, and neither does the
    // number 4.5, which is not rounded.
    const Case cases[] = {
        {"42", 42},        {"\"42\"", 42},      {"\"+7\"", 7},       {"\"-3\"", -3},
        {"\" 42\"", {}},   {"\"4.0\"", {}},     {"\"\"", {}},        {"4.5", {}},
        {"true", {}},      {"\"99999999999999999999\"", {}},      {"\"1e3\"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flexibleInt(jsonValue(c.json)), c.expected) << c.json;
}

TEST(LibrarySyncReplies, FlexibleDates)
{
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case
    {
        const char *json;
        std::optional<QDateTime> expected;
    };
    // Numbers up to and including 10000000000 are read as seconds and larger ones as milliseconds,
    // so 10000000001 lands in April 1970 rather than centuries ahead. Text dates need a time and
    // an offset: 23:13:20+01:00 is the same instant as 22:13:20Z, but without an offset the
    // instant would be open and is refused.
    const Case cases[] = {
        {"1700000000", instant},
        {"1700000000000", instant},
        {"\"1700000000\"", instant},
        {"10000000000", QDateTime::fromSecsSinceEpoch(10'000'000'000, Qt::UTC)},
        {"10000000001", QDateTime::fromMSecsSinceEpoch(10'000'000'001, Qt::UTC)},
        {"\"2023-11-14T22:13:20Z\"", instant},
        {"\"2023-11-14T22:13:20.000Z\"", instant},
        {"\"2023-11-14T23:13:20+01:00\"", instant},
        {"\"2023-11-14\"", {}},
        {"\"2023-11-14T22:13:20\"", {}},
        {"\" 1700000000\"", {}},
        {"{}", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flexibleDate(jsonValue(c.json)), c.expected) << c.json;
}

TEST(LibrarySyncReplies, GraphQLErrorCodesMapByPriority)
{
    using Kind = LibrarySyncError::Kind;
    // Gives nullopt when the check returns normally, so an empty list can share the comparison
    // form of the failing ones.
    const auto kindOf = [](QList<GraphQLErrorCode> errors) -> std::optional<Kind> {
        try {
            checkGraphQLErrors(errors);
        } catch (const LibrarySyncError &e) {
            return e.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf({}), std::nullopt);
    // The order in the list does not matter: forbidden comes first here, yet the missing sign-in
    // wins. Codes are matched without regard to case.
    EXPECT_EQ(kindOf({{QStringLiteral("forbidden")}, {QStringLiteral("UNAUTHENTICATED")}}), Kind::unauthorized);
    EXPECT_EQ(kindOf({{QStringLiteral("forbidden")}}), Kind::forbidden);
    // An error without a code is still an error, so it cannot pass as a good reply.
    EXPECT_EQ(kindOf({{std::nullopt}}), Kind::schema);
    EXPECT_EQ(kindOf({{QStringLiteral("INTERNAL")}, {QStringLiteral("unauthorized")}}), Kind::unauthorized);
}

TEST(LibrarySyncReplies, WrongTypesAnywhereFailTheWholeReply)
{
    // Any standard exception counts as a refusal here; which kind is thrown is left to the client
    // tests.
    const auto decodesAccount = [](const char *body) {
        try {
            (void)decodeUserAccountReply(body);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    EXPECT_TRUE(decodesAccount(R"({"data":{"userAccount":{"storesData":[]}}})"));
    EXPECT_FALSE(decodesAccount(R"({"data":{"userAccount":{}}})"));
    EXPECT_TRUE(decodesAccount(R"({"data":{"userAccount":{"storesData":[{"store":"STEAM","accountLinkingData":null}]}}})"));
    // The first store is fine and the second has "soon" as its expiry. No partial list is
    // returned, since a dropped store would look like one that is not linked.
    EXPECT_FALSE(decodesAccount(
        R"({"data":{"userAccount":{"storesData":[{"store":"A"},{"store":"B","accountLinkingData":{"expiresIn":"soon"}}]}}})"));
    // An explicit null in an optional number is the same as leaving it out, unlike a value of the
    // wrong type.
    EXPECT_TRUE(decodesAccount(
        R"({"data":{"userAccount":{"storesData":[{"store":"B","accountLinkingData":{"accountSyncingData":{"totalNumberOfSyncedGfnGames":null}}}]}}})"));
    EXPECT_FALSE(decodesAccount(R"({"data":{"userAccount":{"storesData":[{"store":7}]}}})"));

    const auto decodesStatic = [](const char *body) {
        try {
            (void)decodeStaticAppDataReply(body);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    EXPECT_TRUE(decodesStatic(R"({"data":{"appStoreDefinitions":[{"store":"STEAM","features":[]}]}})"));
    // The features list is required, even if empty. In the next case sortOrder sent as text is
    // refused, so the tolerance for numbers as text covers fields such as expiresIn but not this
    // one.
    EXPECT_FALSE(decodesStatic(R"({"data":{"appStoreDefinitions":[{"store":"STEAM"}]}})"));
    EXPECT_FALSE(decodesStatic(R"({"data":{"appStoreDefinitions":[{"store":"STEAM","features":[],"sortOrder":"1"}]}})"));
}

TEST(LibrarySyncTypes, DescriptionsAndStoreCodes)
{
    EXPECT_STREQ(LibrarySyncError::rateLimited(std::nullopt).what(), "Library synchronization was rate limited.");
    // The wait is rounded up, 2.1 to 3, so that someone who follows the message does not retry too
    // early.
    EXPECT_STREQ(LibrarySyncError::rateLimited(2.1).what(),
                 "Library synchronization was rate limited. Retry after 3 seconds.");
    EXPECT_STREQ(LibrarySyncError::httpStatus(500).what(), "Library synchronization failed with HTTP status 500.");
    EXPECT_EQ(LibrarySyncError::rateLimited(std::nullopt), LibrarySyncError::rateLimited(std::nullopt));
    EXPECT_NE(LibrarySyncError::rateLimited(1.0), LibrarySyncError::rateLimited(std::nullopt));

    // Trimming covers Unicode white space as well, here a line separator and an ideographic space,
    // before the code is upper-cased.
    EXPECT_EQ(canonicalStoreCode(QStringLiteral(" \u2028steam\u3000\n")), QStringLiteral("STEAM"));
    // Raw states are compared with case, unlike store codes. An unrecognised one keeps its text
    // beside the unknown kind, and that text takes part in equality.
    EXPECT_EQ(ProviderAccountSyncState::fromRawState(QStringLiteral("sync_denied")),
              (ProviderAccountSyncState{ProviderAccountSyncState::Kind::unknown, QStringLiteral("sync_denied")}));
    EXPECT_EQ(ProviderAccountSyncState::fromRawState(QStringLiteral("SYNC_DENIED")).kind, ProviderAccountSyncState::Kind::denied);
}

} // namespace
} // namespace veltrana
