/*
 * Builds protocol-buffers messages as raw bytes, from the inside out: a helper returns a finished
 * field as a QByteArray, and callers concatenate or nest the results. Tags, numbers and length
 * prefixes all go through the varint encoder. The helpers at the end fix the field numbers and
 * nesting of particular messages, so tests pass only the contents.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A small protocol-buffers writer for building content-access replies in tests.
namespace veltrana::xbox::testing::wire {

// Emits seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes AC
// 02. The do loop makes zero come out as one byte.
inline QByteArray varint(std::uint64_t value)
{
    QByteArray bytes;
    do {
        quint8 byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        bytes.append(char(byte));
    } while (value);
    return bytes;
}
inline QByteArray tag(std::uint32_t field, int wireType)
{
    return varint((std::uint64_t(field) << 3) | std::uint64_t(wireType));
}
inline QByteArray number(std::uint32_t field, std::uint64_t value)
{
    return tag(field, 0) + varint(value);
}
inline QByteArray message(std::uint32_t field, const QByteArray &body)
{
    return tag(field, 2) + varint(std::uint64_t(body.size())) + body;
}
inline QByteArray text(std::uint32_t field, const QString &value)
{
    return message(field, value.toUtf8());
}

// Without a status, field 2 is still written with length zero, which differs from a status of 0.
inline QByteArray subscription(const QString &product, std::optional<std::uint64_t> status = std::nullopt)
{
    return message(1, text(1, product) + message(2, status ? number(1, *status) : QByteArray()));
}
inline QByteArray user(const QString &puid, const QByteArray &subscriptions)
{
    return message(1, text(1, puid) + message(2, subscriptions));
}
inline QByteArray access(std::uint64_t userTypes, std::uint64_t aggregateTypes, const QByteArray &streaming = {})
{
    QByteArray body = number(1, userTypes) + number(2, aggregateTypes);
    if (!streaming.isEmpty())
        body += message(11, streaming);
    return body;
}
// Without details, field 2 is left out altogether; an empty array writes it with length zero.
inline QByteArray productUser(const QString &puid, std::optional<QByteArray> details)
{
    return message(2, text(1, puid) + (details ? message(2, *details) : QByteArray()));
}
inline QByteArray product(const QString &productID, const QByteArray &productUsers)
{
    return message(2, text(1, productID) + message(2, productUsers));
}

} // namespace veltrana::xbox::testing::wire
