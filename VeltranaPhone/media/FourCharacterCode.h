#pragma once

#include <QtGlobal>

namespace veltrana {

// Four-character pixel format codes, most significant byte first.
[[nodiscard]] constexpr quint32 fourCharacterCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16)
        | (quint32(quint8(code[2])) << 8) | quint32(quint8(code[3]));
}

} // namespace veltrana
