#pragma once

#include "VeltranaPhone/media/DecodedVideoFormat.h"

#include <QMatrix4x4>
#include <QVector3D>

namespace veltrana {

enum class YCbCrMatrix { bt601, bt709, bt2020 };

// How the display turns a picture's stored samples into RGB: which matrix, which range, and how
// many bits each code has.
struct VideoColorConversion
{
    YCbCrMatrix matrix = YCbCrMatrix::bt709;
    bool fullRange = false;
    int bitDepth = 8;

    // The picture's own attachments decide; an untagged picture is BT.2020 when it has 10 bits
    // (HDR streams) and BT.709 otherwise.
    [[nodiscard]] static VideoColorConversion of(const PixelBufferDescription &description, int bitDepth);

    // Maps (Y, Cb, Cr, 1), each the code divided by 2^bitDepth − 1, to gamma-encoded RGB.
    [[nodiscard]] QMatrix4x4 matrix4x4() const;
    // The same for one sample given as integer codes, for checks off the GPU.
    [[nodiscard]] QVector3D toRGB(int y, int cb, int cr) const;

    bool operator==(const VideoColorConversion &) const = default;
};

} // namespace veltrana
