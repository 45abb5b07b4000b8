/*
 * Decodes the content-access reply from the protocol-buffers wire format and reduces it to one
 * user's tier, subscriptions and product access. The reader class walks a range of the reply's
 * bytes, and the helpers above it parse one message type each through forEachField. Parsing takes
 * two passes: the first collects users and notes where the product records lie, the second reads
 * those records for the single user found. Malformed known fields and exceeded limits throw, which
 * rejects the whole reply, while unknown fields are skipped.
 */
#include "VeltranaPhone/xbox/auth/XboxContentAccessProtobufReader.h"

#include "VeltranaPhone/model/XboxTextRules.h"

#include <QStringDecoder>

#include <set>

namespace veltrana::xbox {

namespace {

using Reader = XboxContentAccessProtobufReader;
using Wire = Reader::WireType;
using Range = std::pair<qsizetype, qsizetype>;

[[noreturn]] void invalid()
{
    throw XboxContentAccessProtobufError();
}

constexpr int defaultFieldLimit = 64;
constexpr int replyFieldLimit = 20000;
// Leaves room for the 4096 user records allowed below plus 64 other fields.
constexpr int productUserListFieldLimit = 4160;
constexpr int maximumUsers = 128;
constexpr int maximumSubscriptions = 128;
constexpr int maximumProductRecords = 4096;
constexpr int maximumProductUserRecords = 4096;

// Counts the fields of one message against its limit (0: no limit).
class FieldBudget
{
public:
    explicit FieldBudget(int limit) : m_limit(limit) {}
    void spend()
    {
        // With a limit of 64 the 65th field throws. With a limit of 0 the first test fails and the
        // counter stays at 0.
        if (m_limit > 0 && ++m_count > m_limit)
            invalid();
    }

private:
    int m_limit;
    int m_count = 0;
};

void expect(const Reader::Field &field, Wire wireType)
{
    if (field.wireType != wireType)
        invalid();
}

// Reads every field of one message within its field limit (0: none); `handle` reads the fields
// it knows and returns false for the others, which are skipped by their wire type.
template <typename F>
void forEachField(Reader reader, int limit, F handle)
{
    // The reader is a copy, so the caller's position does not move. A handler must consume the
    // field's value when it returns true and leave it unread when it returns false; otherwise the
    // next tag would be read from the wrong place.
    FieldBudget budget(limit);
    while (!reader.atEnd()) {
        budget.spend();
        const auto field = reader.readField();
        if (!handle(field, reader))
            reader.skip(field.wireType);
    }
}

// A known length-delimited field: true (read) for `number`, refusing another wire type.
bool isMessageField(const Reader::Field &field, quint32 number)
{
    // Only the wire type has been checked when this returns true; the caller still has to read the
    // value.
    if (field.number != number)
        return false;
    expect(field, Wire::lengthDelimited);
    return true;
}

QString userIdentifier(Reader &reader)
{
    // The identifier keeps its case, unlike a product identifier, and is later compared exactly.
    const QString puid = reader.readText();
    const qsizetype bytes = utf8Length(puid);
    if (bytes < 1 || bytes > 128 || containsWhitespaceOrNewline(puid) || containsControlCharacter(puid))
        invalid();
    return puid;
}

QString productIdentifier(Reader &reader)
{
    // A bad identifier rejects the reply here, whereas XboxContentAccessSnapshot::make merely
    // leaves it out.
    const auto identifier = normalizedProductID(reader.readText());
    if (!identifier)
        invalid();
    return *identifier;
}

quint32 bounded32(quint64 value)
{
    // Refused, not truncated: 4294967296 would otherwise turn into 0.
    if (value > 0xFFFFFFFFull)
        invalid();
    return static_cast<quint32>(value);
}

bool isActiveStatus(Reader reader)
{
    // A missing status counts as 0 and therefore as active, because proto3 writers normally omit
    // zero values.
    quint64 status = 0;
    forEachField(reader, defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (field.number != 1)
            return false;
        expect(field, Wire::varint);
        status = fields.readVarint();
        return true;
    });
    return status == 0;
}

// One entry: its product and whether it is active. Both fields are required.
std::pair<QString, bool> subscriptionEntry(Reader reader)
{
    // Optionals tell a field that was absent from one that was read as inactive.
    std::optional<QString> product;
    std::optional<bool> active;
    forEachField(reader, defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (isMessageField(field, 1))
            product = productIdentifier(fields);
        else if (isMessageField(field, 2))
            active = isActiveStatus(fields.nested(fields.readLengthDelimited()));
        else
            return false;
        return true;
    });
    if (!product || !active)
        invalid();
    return {*product, *active};
}

QStringList subscriptionList(Reader reader)
{
    // Entries are counted with their repeats, up to 128, while the message has no limit on its
    // fields. If a product is listed as active and then as inactive, it is left out. The map also
    // puts the result in ascending order.
    std::map<QString, bool> activity;
    int entries = 0;
    forEachField(reader, 0, [&](const Reader::Field &field, Reader &fields) {
        // Field 1 of another wire type is skipped like an unknown field.
        if (field.number != 1 || field.wireType != Wire::lengthDelimited)
            return false;
        if (++entries > maximumSubscriptions)
            invalid();
        const auto [product, active] = subscriptionEntry(fields.nested(fields.readLengthDelimited()));
        activity[product] = active; // the last entry of a product decides
        return true;
    });
    QStringList active;
    for (const auto &[product, isActive] : activity) {
        if (isActive)
            active << product;
    }
    return active;
}

std::pair<QString, QStringList> userRecord(Reader reader)
{
    // The identifier is required, the subscriptions are not. A second subscription list replaces
    // the first instead of adding to it.
    std::optional<QString> puid;
    QStringList subscriptions;
    forEachField(reader, defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (isMessageField(field, 1))
            puid = userIdentifier(fields);
        else if (isMessageField(field, 2))
            subscriptions = subscriptionList(fields.nested(fields.readLengthDelimited()));
        else
            return false;
        return true;
    });
    if (!puid)
        invalid();
    return {*puid, subscriptions};
}

void streamingDetails(Reader reader, XboxProductCloudAccess &access)
{
    // Fields that do not occur leave their optionals empty, so an unstated time stays distinct
    // from 0 seconds. The times keep 64 bits; the program must fit in 32.
    forEachField(reader, defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (field.number != 1 && field.number != 2 && field.number != 4)
            return false;
        expect(field, Wire::varint);
        const quint64 value = fields.readVarint();
        if (field.number == 1)
            access.streamingProgram = bounded32(value);
        else if (field.number == 2)
            access.remainingGameplayTimeInSeconds = value;
        else
            access.maxGameplayTimeInSeconds = value;
        return true;
    });
}

XboxProductCloudAccess accessDetails(Reader reader)
{
    // Both access masks start at 0 and stay there if the message omits them.
    XboxProductCloudAccess access;
    forEachField(reader, defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (field.number == 1 || field.number == 2) {
            expect(field, Wire::varint);
            (field.number == 1 ? access.userAccessTypes : access.aggregateAccessTypes) = bounded32(fields.readVarint());
        } else if (isMessageField(field, 11)) {
            streamingDetails(fields.nested(fields.readLengthDelimited()), access);
        } else {
            return false;
        }
        return true;
    });
    return access;
}

struct ProductUserRecord
{
    QString puid;
    // Offsets from the start of the whole reply, not of the enclosing message, so a reader over
    // the same bytes can open the range later. Empty when the record has no access details.
    std::optional<Range> accessRange;
};

ProductUserRecord productUserRecord(Reader reader)
{
    std::optional<QString> puid;
    std::optional<Range> access;
    forEachField(reader, defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (isMessageField(field, 1))
            puid = userIdentifier(fields);
        else if (isMessageField(field, 2))
            access = fields.readLengthDelimited(); // parsed only for the account's user
        else
            return false;
        return true;
    });
    if (!puid)
        invalid();
    return {*puid, access};
}

// The access of `user` in one product user list: from the last of that user's records.
std::optional<std::optional<Range>> productUserList(Reader reader, const QString &user, int &productUserRecords)
{
    // The outer optional tells whether the user has a record at all, the inner one whether that
    // record carries details. A later record without details therefore replaces an earlier one
    // that had them.
    std::optional<std::optional<Range>> match;
    forEachField(reader, productUserListFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (!isMessageField(field, 2))
            return false;
        // The counter belongs to the caller and runs across the lists of all products, so the 4096
        // limit holds for the reply as a whole.
        if (++productUserRecords > maximumProductUserRecords)
            invalid();
        ProductUserRecord record = productUserRecord(fields.nested(fields.readLengthDelimited()));
        if (record.puid == user)
            match = record.accessRange;
        return true;
    });
    return match;
}

} // namespace

XboxContentAccessProtobufReader::XboxContentAccessProtobufReader(const QByteArray &bytes, qsizetype begin, qsizetype end)
    : m_bytes(bytes), m_offset(begin), m_end(end)
{
    if (begin < 0 || end < begin || end > bytes.size())
        invalid();
}

void XboxContentAccessProtobufReader::need(qsizetype count) const
{
    // Comparing with the remaining length avoids the overflow that adding count to the offset
    // could cause.
    if (count > m_end - m_offset)
        invalid();
}

quint64 XboxContentAccessProtobufReader::readVarint()
{
    // Each byte carries seven bits, lowest group first, and its top bit says that more follow. The
    // bytes AC 02 give 0x2C + (2 << 7) = 300.
    quint64 value = 0;
    for (int index = 0; index < 10; ++index) {
        need(1);
        const auto byte = static_cast<quint8>(m_bytes.at(m_offset++));
        // The tenth byte is shifted by 63, so only its lowest bit fits into 64 bits.
        if (index == 9 && byte > 1)
            invalid();
        value |= static_cast<quint64>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) {
            // A final zero byte adds nothing: 80 00 would be a second spelling of 0.
            if (index > 0 && byte == 0)
                invalid(); // an over-long encoding
            return value;
        }
    }
    invalid();
}

XboxContentAccessProtobufReader::Field XboxContentAccessProtobufReader::readField()
{
    const quint64 tag = readVarint();
    // Tags below 8 would mean field number 0. The upper bound keeps the number within 31 bits, so
    // the cast below loses nothing.
    if (tag < 8 || tag > (1ull << 34) - 1)
        invalid();
    // The low three bits are the wire type and the rest is the number: tag 18 is field 2,
    // length-delimited. Group types 3 and 4 are refused.
    const auto wire = static_cast<int>(tag & 7);
    if (wire != 0 && wire != 1 && wire != 2 && wire != 5)
        invalid();
    return Field{static_cast<quint32>(tag >> 3), static_cast<WireType>(wire)};
}

std::pair<qsizetype, qsizetype> XboxContentAccessProtobufReader::readLengthDelimited()
{
    const quint64 length = readVarint();
    // The length is compared while still unsigned, so a huge value cannot become negative in the
    // cast below. A length of 0 is valid and gives an empty range.
    if (length >= (1ull << 63) || length > static_cast<quint64>(m_end - m_offset))
        invalid();
    const qsizetype begin = m_offset;
    m_offset += static_cast<qsizetype>(length);
    return {begin, m_offset};
}

QString XboxContentAccessProtobufReader::readText()
{
    const auto [begin, end] = readLengthDelimited();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The result must be a QString at this point: decode returns a lazy object, and hasError means
    // something only after the conversion has run. Being stateless, the decoder treats a character
    // cut off at the end as an error.
    QString text = decoder.decode(QByteArrayView(m_bytes.constData() + begin, end - begin));
    if (decoder.hasError())
        invalid();
    return text;
}

void XboxContentAccessProtobufReader::skip(WireType wireType)
{
    // Only the extent of a skipped value is checked; the contents of an unknown message are not
    // looked at.
    switch (wireType) {
    case WireType::varint:
        (void)readVarint();
        return;
    case WireType::fixed64:
        need(8);
        m_offset += 8;
        return;
    case WireType::lengthDelimited:
        (void)readLengthDelimited();
        return;
    case WireType::fixed32:
        need(4);
        m_offset += 4;
        return;
    }
    invalid();
}

ParsedContentAccess parseContentAccessResponse(const QByteArray &bytes,
                                               const QHash<QString, XboxMembershipTier> &tierByProductID)
{
    const Reader reader(bytes);
    QStringList userOrder;
    QHash<QString, QStringList> subscriptionsByUser;
    QList<Range> productRecords;
    forEachField(reader, replyFieldLimit, [&](const Reader::Field &field, Reader &fields) {
        if (isMessageField(field, 1)) {
            auto [puid, subscriptions] = userRecord(fields.nested(fields.readLengthDelimited()));
            // The limit applies to distinct users. A repeated user keeps one place in the order,
            // and the later record's subscriptions replace the earlier ones.
            if (!subscriptionsByUser.contains(puid)) {
                if (userOrder.size() >= maximumUsers)
                    invalid();
                userOrder << puid;
            }
            subscriptionsByUser.insert(puid, subscriptions);
        } else if (isMessageField(field, 2)) {
            // Noted now, read only once the reply is known to be about one user.
            if (productRecords.size() >= maximumProductRecords)
                invalid();
            productRecords << fields.readLengthDelimited();
        } else {
            return false;
        }
        return true;
    });

    // A reply without users, an empty one included, also yields this blank result and not an
    // error.
    ParsedContentAccess parsed;
    // Only a reply about exactly one user can be about this account: with several, none of them
    // is known to be the account's, so neither their tier nor their access is taken.
    if (userOrder.size() != 1)
        return parsed;
    const QString user = userOrder.first();
    parsed.activeSubscriptionProductIDs = subscriptionsByUser.value(user);
    // The highest tier comes first, and the first one found wins: subscriptions for essential and
    // premium together give premium.
    static constexpr XboxMembershipTier precedence[] = {XboxMembershipTier::ultimate, XboxMembershipTier::premium,
                                                        XboxMembershipTier::essential, XboxMembershipTier::pcGamePass};
    std::set<XboxMembershipTier> tiers;
    for (const QString &product : std::as_const(parsed.activeSubscriptionProductIDs)) {
        // A product missing from the table adds no tier but stays among the active subscriptions.
        if (const auto found = tierByProductID.constFind(product); found != tierByProductID.cend())
            tiers.insert(*found);
    }
    for (const auto tier : precedence) {
        if (tiers.contains(tier)) {
            parsed.membershipTier = tier;
            break;
        }
    }

    int productUserRecords = 0;
    for (const Range &range : std::as_const(productRecords)) {
        std::optional<QString> product;
        // Stays empty when the record has no user list or the list does not name this user. If the
        // record has several lists, the last one decides.
        std::optional<std::optional<Range>> access;
        forEachField(reader.nested(range), defaultFieldLimit, [&](const Reader::Field &field, Reader &fields) {
            if (isMessageField(field, 1))
                product = productIdentifier(fields);
            else if (isMessageField(field, 2))
                access = productUserList(fields.nested(fields.readLengthDelimited()), user, productUserRecords);
            else
                return false;
            return true;
        });
        if (!product)
            invalid();
        if (access) {
            // A user record without details still gives the product an entry, with zero masks and
            // no times.
            parsed.productAccess[*product] = *access ? accessDetails(reader.nested(**access)) : XboxProductCloudAccess{};
        } else {
            // The last record of a product decides, so one that does not name the user also
            // removes what an earlier record had stored.
            parsed.productAccess.erase(*product);
        }
    }
    return parsed;
}

} // namespace veltrana::xbox
