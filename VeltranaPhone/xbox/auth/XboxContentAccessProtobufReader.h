#pragma once

#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"

#include <QByteArray>
#include <QHash>

#include <exception>

namespace veltrana::xbox {

// Every violation of the wire rules or of the reply's schema; the client reports it as
// invalidPayload.
class XboxContentAccessProtobufError : public std::exception
{
public:
    [[nodiscard]] const char *what() const noexcept override { return "invalid content-access payload"; }
};

// A strict protocol-buffers cursor over one message's byte range: minimal varints of at most 10
// bytes, tags of field numbers 1 to 2^31-1, the wire types 0, 1, 2 and 5 only, and lengths that
// stay inside the message. It never reads outside the bytes it was given.
class XboxContentAccessProtobufReader
{
public:
    enum class WireType { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };
    struct Field
    {
        quint32 number = 0;
        WireType wireType = WireType::varint;
    };

    XboxContentAccessProtobufReader(const QByteArray &bytes, qsizetype begin, qsizetype end);
    explicit XboxContentAccessProtobufReader(const QByteArray &bytes)
        : XboxContentAccessProtobufReader(bytes, 0, bytes.size())
    {
    }

    [[nodiscard]] bool atEnd() const { return m_offset == m_end; }
    [[nodiscard]] quint64 readVarint();
    [[nodiscard]] Field readField();
    // The byte range of a length-delimited value; the cursor moves past it.
    [[nodiscard]] std::pair<qsizetype, qsizetype> readLengthDelimited();
    [[nodiscard]] QString readText();
    void skip(WireType wireType);

    [[nodiscard]] XboxContentAccessProtobufReader nested(std::pair<qsizetype, qsizetype> range) const
    {
        return XboxContentAccessProtobufReader(m_bytes, range.first, range.second);
    }

private:
    void need(qsizetype count) const;

    const QByteArray &m_bytes;
    qsizetype m_offset;
    qsizetype m_end;
};

struct ParsedContentAccess
{
    std::optional<XboxMembershipTier> membershipTier;
    QStringList activeSubscriptionProductIDs;
    std::map<QString, XboxProductCloudAccess> productAccess;
};

// The reply of the content-access service. Bounded throughout: 20,000 fields at the top, 128
// users, 128 subscriptions per list, 4,096 product records and product user records, 64 fields
// in every other message. Throws XboxContentAccessProtobufError.
[[nodiscard]] ParsedContentAccess parseContentAccessResponse(const QByteArray &bytes,
                                                             const QHash<QString, XboxMembershipTier> &tierByProductID);

} // namespace veltrana::xbox
