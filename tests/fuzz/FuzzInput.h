#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Helpers shared by the fuzz targets: what libFuzzer hands over, in the forms our parsers take.
namespace veltrana::fuzz {

[[nodiscard]] inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[nodiscard]] inline QString text(const std::uint8_t *data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Hands out the input front to back: a byte to choose a branch, then lengths and chunks.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    [[nodiscard]] bool atEnd() const { return m_pos >= m_size; }
    [[nodiscard]] std::size_t remaining() const { return m_size - m_pos; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    std::uint16_t u16() { return std::uint16_t(byte() << 8 | byte()); }
    std::uint32_t u32() { return std::uint32_t(u16()) << 16 | u16(); }
    // Up to `count` bytes, fewer at the end.
    const std::uint8_t *take(std::size_t count, std::size_t &taken)
    {
        taken = count < remaining() ? count : remaining();
        const std::uint8_t *start = m_data + m_pos;
        m_pos += taken;
        return start;
    }
    [[nodiscard]] QByteArray rest()
    {
        std::size_t taken = 0;
        const std::uint8_t *start = take(remaining(), taken);
        return bytes(start, taken);
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace veltrana::fuzz
