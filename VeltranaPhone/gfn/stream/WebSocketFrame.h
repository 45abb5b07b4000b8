#pragma once

#include <QByteArray>

#include <array>
#include <optional>

// RFC 6455 framing: writing our (masked) frames and reading frames out of a byte stream.
namespace veltrana::websocket {

enum class Opcode : quint8 {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

[[nodiscard]] bool isControl(Opcode opcode);

struct Frame
{
    bool fin = true;
    Opcode opcode = Opcode::text;
    QByteArray payload; // unmasked
};

// A client must mask every frame (a server must not); `mask` is four random bytes.
[[nodiscard]] QByteArray encodeFrame(const Frame &frame, std::optional<std::array<char, 4>> mask);

// A close frame's payload: the code big-endian, then the UTF-8 reason.
[[nodiscard]] QByteArray closePayload(quint16 code, const QByteArray &reason = {});

// Pulls whole frames off the front of a buffer. Frames that break the protocol, and a frame whose
// declared length exceeds `maximumPayload`, are reported before their payload is buffered.
class FrameReader
{
public:
    enum class Status { frame, needMore, protocolError, tooBig };

    FrameReader(bool expectMasked, qint64 maximumPayload)
        : m_expectMasked(expectMasked), m_maximumPayload(maximumPayload)
    {
    }

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    [[nodiscard]] qsizetype bufferedBytes() const { return m_buffer.size(); }

    // On `frame`, the frame is in `out` and its bytes are consumed.
    Status next(Frame &out);

private:
    bool m_expectMasked;
    qint64 m_maximumPayload;
    QByteArray m_buffer;
};

} // namespace veltrana::websocket
