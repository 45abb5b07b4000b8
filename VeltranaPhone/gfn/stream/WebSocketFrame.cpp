/*
 * Turns frames into wire bytes and cuts whole frames back out of a received byte stream. Encoding
 * keeps no state; FrameReader holds unconsumed bytes, so its caller appends what arrived and calls
 * next until it stops returning frame. Each call parses the header afresh from the front of the
 * buffer. Fragments come out as separate frames, and joining them is left to the caller.
 */
#include "VeltranaPhone/gfn/stream/WebSocketFrame.h"

#include <QtEndian>

namespace veltrana::websocket {

bool isControl(Opcode opcode)
{
    // Bit 3 marks control frames: close 0x8, ping 0x9 and pong 0xA have it, 0x0 to 0x2 do not.
    return (static_cast<quint8>(opcode) & 0x8) != 0;
}

QByteArray encodeFrame(const Frame &frame, std::optional<std::array<char, 4>> mask)
{
    QByteArray out;
    out.append(char((frame.fin ? 0x80 : 0x00) | static_cast<quint8>(frame.opcode)));
    const quint64 length = quint64(frame.payload.size());
    const char maskBit = mask ? char(0x80) : char(0);
    // Lengths up to 125 sit in the second byte itself; 126 and 127 announce a 16-bit or 64-bit
    // length. A masked payload of 300 bytes gives 0xFE, then 0x01 0x2C.
    if (length < 126) {
        out.append(char(maskBit | char(length)));
    } else if (length <= 0xFFFF) {
        out.append(char(maskBit | 126));
        char size[2];
        qToBigEndian(quint16(length), size);
        out.append(size, 2);
    } else {
        out.append(char(maskBit | 127));
        char size[8];
        qToBigEndian(length, size);
        out.append(size, 8);
    }
    if (!mask) {
        out.append(frame.payload);
        return out;
    }
    out.append(mask->data(), 4);
    const qsizetype start = out.size();
    out.append(frame.payload);
    // The four mask bytes repeat, so payload byte 5 uses mask byte 1. The same XOR undoes it in
    // next.
    for (qsizetype i = 0; i < frame.payload.size(); ++i)
        out[start + i] = char(out[start + i] ^ (*mask)[i % 4]);
    return out;
}

QByteArray closePayload(quint16 code, const QByteArray &reason)
{
    // Code 1000 becomes 0x03 0xE8. A control payload may hold 125 bytes, which leaves 123 for the
    // reason.
    char bytes[2];
    qToBigEndian(code, bytes);
    return QByteArray(bytes, 2) + reason;
}

FrameReader::Status FrameReader::next(Frame &out)
{
    if (m_buffer.size() < 2)
        return Status::needMore;
    const auto b0 = quint8(m_buffer[0]);
    const auto b1 = quint8(m_buffer[1]);
    if ((b0 & 0x70) != 0)
        return Status::protocolError; // no extension was negotiated
    const auto opcode = static_cast<Opcode>(b0 & 0x0F);
    switch (opcode) {
    case Opcode::continuation:
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
        break;
    default:
        return Status::protocolError;
    }
    const bool fin = (b0 & 0x80) != 0;
    const bool masked = (b1 & 0x80) != 0;
    if (masked != m_expectMasked)
        return Status::protocolError;
    quint64 length = b1 & 0x7F;
    qsizetype offset = 2;
    if (length == 126) {
        if (m_buffer.size() < 4)
            return Status::needMore;
        length = qFromBigEndian<quint16>(m_buffer.constData() + 2);
        offset = 4;
    } else if (length == 127) {
        if (m_buffer.size() < 10)
            return Status::needMore;
        length = qFromBigEndian<quint64>(m_buffer.constData() + 2);
        offset = 10;
        if (length >> 63)
            return Status::protocolError;
    }
    // Control frames may be neither fragmented nor use the extended lengths.
    if (isControl(opcode) && (!fin || length > 125))
        return Status::protocolError;
    // The cap applies to one frame, so the total of a fragmented message needs its own check.
    if (length > quint64(m_maximumPayload))
        return Status::tooBig;
    std::array<char, 4> mask{};
    if (masked) {
        if (m_buffer.size() < offset + 4)
            return Status::needMore;
        std::copy_n(m_buffer.constData() + offset, 4, mask.begin());
        offset += 4;
    }
    // The earlier size checks guarantee at least offset bytes here, so the subtraction cannot go
    // negative. Nothing has been consumed yet, and the next call starts over from the same header.
    if (quint64(m_buffer.size() - offset) < length)
        return Status::needMore;
    out.fin = fin;
    out.opcode = opcode;
    out.payload = m_buffer.mid(offset, qsizetype(length));
    if (masked) {
        for (qsizetype i = 0; i < out.payload.size(); ++i)
            out.payload[i] = char(out.payload[i] ^ mask[i % 4]);
    }
    m_buffer.remove(0, offset + qsizetype(length));
    return Status::frame;
}

} // namespace veltrana::websocket
