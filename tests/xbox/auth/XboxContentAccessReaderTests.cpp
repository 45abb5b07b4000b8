/*
 * Checks the decoding of content access replies from raw bytes, from single varints up to whole
 * replies, and the clean-up of identifiers in the snapshot. Replies are put together from small
 * wire helpers, so a test can also build bytes that a regular encoder would not write. Parsing
 * yields either a complete result or the reader's own error, and the helpers here turn that error
 * into a plain value. Replies about more than one user are a separate case: they decode, but to an
 * empty result.
 */
#include "VeltranaPhone/xbox/auth/XboxContentAccessProtobufReader.h"

#include "tests/xbox/auth/ContentAccessWire.h"

#include <gtest/gtest.h>

#include <random>

namespace veltrana::xbox {
namespace {

namespace wire = testing::wire;
using Reader = XboxContentAccessProtobufReader;

// Keys are upper case. The replies below also use lower-case product IDs, which have to match
// after the parser has changed their case.
const QHash<QString, XboxMembershipTier> tiers{{QStringLiteral("ULT"), XboxMembershipTier::ultimate},
                                              {QStringLiteral("PREM"), XboxMembershipTier::premium},
                                              {QStringLiteral("PC"), XboxMembershipTier::pcGamePass}};

// Only the reader's own error counts as a refusal. Any other exception passes through and fails
// the test, which is what the random input further down relies on.
bool rejects(const QByteArray &bytes)
{
    try {
        (void)parseContentAccessResponse(bytes, tiers);
    } catch (const XboxContentAccessProtobufError &) {
        return true;
    }
    return false;
}

// Gives the value only if the varint uses up the whole input, so bytes left over count as a
// failure just like a malformed varint.
std::optional<quint64> varintOf(const QByteArray &bytes)
{
    try {
        Reader reader(bytes);
        const quint64 value = reader.readVarint();
        return reader.atEnd() ? std::optional(value) : std::nullopt;
    } catch (const XboxContentAccessProtobufError &) {
        return std::nullopt;
    }
}

TEST(ContentAccessProtobufReader, VarintsAreMinimalAndAtMostTenBytes)
{
    EXPECT_EQ(varintOf(QByteArray(1, '\0')), 0u);
    // Each byte carries seven bits, lowest group first: 0xac gives 44 and 0x02 gives 2 * 128 =
    // 256, together 300.
    EXPECT_EQ(varintOf(QByteArray::fromHex("ac02")), 300u);
    EXPECT_EQ(varintOf(QByteArray::fromHex("8000")), std::nullopt); // over-long zero
    // Nine bytes of ff fill 63 bits and the tenth byte, 01, supplies the last one. With 02 as the
    // tenth byte the value would need a 65th bit, and the case after that is eleven bytes long.
    EXPECT_EQ(varintOf(QByteArray::fromHex("ffffffffffffffffff01")), std::numeric_limits<quint64>::max());
    EXPECT_EQ(varintOf(QByteArray::fromHex("ffffffffffffffffff02")), std::nullopt);
    EXPECT_EQ(varintOf(QByteArray::fromHex("ffffffffffffffffffff01")), std::nullopt);
    EXPECT_EQ(varintOf(QByteArray::fromHex("ff")), std::nullopt); // runs past the end
}

TEST(ContentAccessProtobufReader, OneUsersReplyGivesTierSubscriptionsAndAccess)
{
    // The reply mixes records that count with records that must not. Status 7 makes a subscription
    // inactive, so "old" drops out, while "pc" stays because its second record has status 0. In
    // game-a the user's later record (4, 5) replaces (1, 2), the other user's (9, 9) is passed
    // over, and detail field 3 with its 99 is ignored. The closing fields 15, 16 and 17 are
    // unknown and have to be skipped by their wire types: a varint, four bytes and eight bytes.
    const QByteArray reply =
        wire::user(QStringLiteral("puid-1"),
                   wire::subscription(QStringLiteral("prem")) + wire::subscription(QStringLiteral("ULT"))
                       + wire::subscription(QStringLiteral("old"), 7) + wire::subscription(QStringLiteral("pc"), 7)
                       + wire::subscription(QStringLiteral("pc"), 0))
        + wire::product(QStringLiteral("game-a"),
                        wire::productUser(QStringLiteral("puid-1"), wire::access(1, 2))
                            + wire::productUser(QStringLiteral("other"), wire::access(9, 9))
                            + wire::productUser(QStringLiteral("puid-1"),
                                                wire::access(4, 5, wire::number(1, 6) + wire::number(2, 70)
                                                                       + wire::number(3, 99) + wire::number(4, 80))))
        + wire::product(QStringLiteral("game-b"), wire::productUser(QStringLiteral("puid-1"), std::nullopt))
        + wire::product(QStringLiteral("game-c"), wire::productUser(QStringLiteral("other"), wire::access(1, 1)))
        + wire::number(15, 3) + wire::tag(16, 5) + QByteArray(4, 'x') + wire::tag(17, 1) + QByteArray(8, 'y');
    const ParsedContentAccess parsed = parseContentAccessResponse(reply, tiers);
    // The active subscriptions arrive as PREM, ULT, PC, so the expected tier belongs to neither
    // the first nor the last of them.
    EXPECT_EQ(parsed.membershipTier, XboxMembershipTier::ultimate);
    // The identifiers come out in upper case and sorted, not in the order of the reply.
    EXPECT_EQ(parsed.activeSubscriptionProductIDs,
              (QStringList{QStringLiteral("PC"), QStringLiteral("PREM"), QStringLiteral("ULT")}));
    // game-c names only another user and gets no entry. game-b names this user without access
    // details, so it does get an entry, with default values.
    ASSERT_EQ(parsed.productAccess.size(), 2u);
    EXPECT_EQ(parsed.productAccess.at(QStringLiteral("GAME-A")), (XboxProductCloudAccess{4, 5, 6, 70, 80}));
    EXPECT_EQ(parsed.productAccess.at(QStringLiteral("GAME-B")), XboxProductCloudAccess{});

    // A later product record without the user takes back what an earlier one gave.
    const QByteArray withdrawn = wire::user(QStringLiteral("u"), {})
                                 + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("u"), wire::access(1, 1)))
                                 + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("x"), wire::access(1, 1)));
    // The first record for "g" names user u and the second names only x, so the entry must be
    // removed and not merely left alone.
    EXPECT_TRUE(parseContentAccessResponse(withdrawn, tiers).productAccess.empty());
    EXPECT_EQ(parseContentAccessResponse(wire::user(QStringLiteral("u"), wire::subscription(QStringLiteral("prem"))), tiers)
                  .membershipTier,
              XboxMembershipTier::premium);
    // An empty reply and a user with no subscription list are no access at all.
    EXPECT_EQ(parseContentAccessResponse({}, tiers).membershipTier, std::nullopt);
    EXPECT_TRUE(parseContentAccessResponse(wire::message(1, wire::text(1, QStringLiteral("u"))), tiers)
                    .activeSubscriptionProductIDs.isEmpty());
}

TEST(ContentAccessProtobufReader, ARepliesAboutSeveralUsersGrantsNothing)
{
    const QByteArray reply = wire::user(QStringLiteral("first"), wire::subscription(QStringLiteral("ULT")))
                             + wire::user(QStringLiteral("second"), wire::subscription(QStringLiteral("PREM")))
                             + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("first"), wire::access(1, 1)));
    // Two users are not an error. The parse succeeds but returns nothing, even for the first user,
    // whose product record is well formed.
    const ParsedContentAccess parsed = parseContentAccessResponse(reply, tiers);
    EXPECT_EQ(parsed.membershipTier, std::nullopt);
    EXPECT_TRUE(parsed.activeSubscriptionProductIDs.isEmpty());
    EXPECT_TRUE(parsed.productAccess.empty());
    // The same user twice is still one user: the later record's list counts.
    const QByteArray repeated = wire::user(QStringLiteral("u"), wire::subscription(QStringLiteral("ULT")))
                                + wire::user(QStringLiteral("u"), wire::subscription(QStringLiteral("PC")));
    // The tier comes from PC alone. Had the two lists been merged, ULT would have made it
    // ultimate.
    EXPECT_EQ(parseContentAccessResponse(repeated, tiers).membershipTier, XboxMembershipTier::pcGamePass);
}

// Truncated, oversized and malformed replies: every one is refused with the reader's error.
TEST(ContentAccessProtobufReader, MalformedRepliesAreRefusedNeverMisread)
{
    const QByteArray good = wire::user(QStringLiteral("u"), wire::subscription(QStringLiteral("ULT")))
                            + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("u"), wire::access(1, 2)));
    // Stops the test if the valid reply is refused, since the cases cut from it or altered below
    // would then prove nothing.
    ASSERT_FALSE(rejects(good));
    QByteArray manySubscriptions;
    for (int i = 0; i < 129; ++i)
        manySubscriptions += wire::subscription(QStringLiteral("P%1").arg(i));
    QByteArray manyUsers;
    for (int i = 0; i < 129; ++i)
        manyUsers += wire::user(QStringLiteral("u%1").arg(i), {});
    // The 4097 records share one product ID, so the limit has to count records and not distinct
    // products.
    QByteArray manyProducts = wire::user(QStringLiteral("u"), {});
    for (int i = 0; i < 4097; ++i)
        manyProducts += wire::product(QStringLiteral("g"), {});
    // 3 products with 1400 user records each make 4200, while no single product holds more than
    // 1400.
    QByteArray manyProductUsers = wire::user(QStringLiteral("u"), {});
    for (int i = 0; i < 3; ++i) {
        QByteArray users;
        for (int j = 0; j < 1400; ++j)
            users += wire::productUser(QStringLiteral("x"), std::nullopt);
        manyProductUsers += wire::product(QStringLiteral("g%1").arg(i), users);
    }
    QByteArray manyFields;
    for (int i = 0; i < 65; ++i)
        manyFields += wire::number(9, 1);

    // Some entries need their arithmetic. A tag is the field number times 8 plus the wire type, so
    // 2^34 stands for field 2^31 with type 0, one past the largest allowed. The huge length has 9
    // * 7 = 63 bits set, 2^63 - 1, which would overflow a signed 64-bit position if simply added
    // to it. The truncated tag is the lone byte 80, which announces another byte that never comes.
    // In c328 the first byte starts a two-byte UTF-8 sequence that 28 cannot continue.
    const std::vector<std::pair<const char *, QByteArray>> corpus{
        {"truncated length", good.left(good.size() - 1)},
        {"truncated tag", wire::tag(1, 2).left(0) + QByteArray::fromHex("80")},
        {"length past the end", wire::tag(1, 2) + wire::varint(100) + QByteArray(3, 'a')},
        {"huge length", wire::tag(1, 2) + QByteArray::fromHex("ffffffffffffffff7f")},
        {"field number 0", wire::tag(0, 0) + wire::varint(1)},
        {"wire type 3", wire::tag(1, 3)},
        {"wire type 4", wire::tag(5, 4)},
        {"wire type 6", wire::tag(5, 6)},
        {"wire type 7", wire::tag(5, 7)},
        {"tag beyond field 2^31-1", wire::varint(1ull << 34) + wire::varint(1)},
        {"fixed32 cut short", wire::tag(9, 5) + QByteArray(3, 'a')},
        {"fixed64 cut short", wire::tag(9, 1) + QByteArray(7, 'a')},
        {"user record as varint", wire::number(1, 5)},
        {"user without puid", wire::message(1, wire::message(2, {}))},
        {"puid with a space", wire::user(QStringLiteral("a b"), {})},
        {"puid of 129 bytes", wire::user(QString(129, u'p'), {})},
        {"puid not UTF-8", wire::message(1, wire::message(1, QByteArray::fromHex("c328")))},
        {"product id with a space", wire::user(QStringLiteral("u"), {}) + wire::product(QStringLiteral("g h"), {})},
        {"product without id", wire::user(QStringLiteral("u"), {}) + wire::message(2, wire::message(2, {}))},
        {"subscription without status", wire::user(QStringLiteral("u"), wire::message(1, wire::text(1, QStringLiteral("P"))))},
        {"subscription without product", wire::user(QStringLiteral("u"), wire::message(1, wire::message(2, {})))},
        {"129 subscriptions", wire::user(QStringLiteral("u"), manySubscriptions)},
        {"129 users", manyUsers},
        {"4097 product records", manyProducts},
        {"4200 product user records", manyProductUsers},
        {"65 fields in a user record", wire::message(1, wire::text(1, QStringLiteral("u")) + manyFields)},
        {"access types of 2^32", wire::user(QStringLiteral("u"), {})
                                     + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("u"), wire::number(1, 1ull << 32)))},
        {"streaming program of 2^32",
         wire::user(QStringLiteral("u"), {})
             + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("u"), wire::access(1, 1, wire::number(1, 1ull << 32))))},
        {"access details with a text type field", wire::user(QStringLiteral("u"), {})
                                                      + wire::product(QStringLiteral("g"), wire::productUser(QStringLiteral("u"), wire::text(1, QStringLiteral("x"))))},
        {"nested length past its message", wire::message(1, wire::tag(1, 2) + wire::varint(50))},
    };
    for (const auto &[name, bytes] : corpus)
        EXPECT_TRUE(rejects(bytes)) << name;

    // Every truncation of a valid reply and random bytes end in a clean refusal or a result.
    for (qsizetype length = 0; length < good.size(); ++length)
        (void)rejects(good.left(length));
    // The fixed seed makes each run try the same bytes, so a failure can be repeated.
    std::mt19937 random(42);
    for (int round = 0; round < 2000; ++round) {
        QByteArray noise(1 + int(random() % 64), '\0');
        // The result of rejects is dropped because random bytes may happen to be a valid reply.
        // What counts is that nothing but the reader's error is thrown and that parsing ends.
        for (char &byte : noise)
            byte = char(random());
        (void)rejects(noise);
        // A valid reply with one byte overwritten gets past the first checks more often than pure
        // noise and so reaches the nested messages.
        QByteArray flipped = good;
        flipped[qsizetype(random() % quint32(good.size()))] = char(random());
        (void)rejects(flipped);
    }
}

} // namespace
} // namespace veltrana::xbox

namespace veltrana::xbox {
namespace {

TEST(XboxContentAccessSnapshot, NormalisesItsIdentifiers)
{
    // Of these seven only "b", "A" and "a" are usable, and they come down to A and B once the case
    // is unified. With the 200 generated values that leaves 202 distinct identifiers, of which 128
    // are kept.
    QStringList active{QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("with space"),
                       QString(), QString(129, u'x'), QStringLiteral("z\u200B")};
    for (int i = 0; i < 200; ++i)
        active << QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0'));
    // "bad id" is dropped for its space and the other two keys fall together as GAME, so a single
    // entry remains.
    const std::map<QString, XboxProductCloudAccess> access{{QStringLiteral("game"), {1, 1}},
                                                           {QStringLiteral("GAME"), {2, 2}},
                                                           {QStringLiteral("bad id"), {3, 3}}};
    const auto snapshot = XboxContentAccessSnapshot::make(XboxMembershipTier::essential, active, access, {});
    EXPECT_EQ(snapshot.activeSubscriptionProductIDs.size(), 128);
    EXPECT_EQ(snapshot.activeSubscriptionProductIDs.first(), QStringLiteral("A"));
    EXPECT_EQ(snapshot.activeSubscriptionProductIDs.at(1), QStringLiteral("B"));
    // Zero-padded numbers make text order and number order the same for the generated values.
    EXPECT_TRUE(std::is_sorted(snapshot.activeSubscriptionProductIDs.cbegin(), snapshot.activeSubscriptionProductIDs.cend()));
    ASSERT_EQ(snapshot.productAccessByProductID.size(), 1u);
    // Keys in ascending order: "GAME" before "game", so the lower-case key's value wins.
    EXPECT_EQ(snapshot.productAccessByProductID.at(QStringLiteral("GAME")).userAccessTypes, 1u);
}

} // namespace
} // namespace veltrana::xbox
