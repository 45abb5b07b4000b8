/*
 * Checks the two halves of colour conversion: choosing it from a picture's description, and
 * applying it to code values. The first test feeds of() a pixel format, an optional matrix tag and
 * a bit depth; the second feeds toRGB() codes at the conversion's own depth and expects channels
 * from 0 to 1. Both run through tables whose names appear in a failure.
 */
#include "VeltranaPhone/ui/stream/VideoColorMatrix.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// The first character lands in the top byte, so "420v" gives 0x34323076. The array size of 5
// includes the closing zero, so a literal of another length does not compile.
constexpr quint32 code(const char (&c)[5])
{
    return (quint32(quint8(c[0])) << 24) | (quint32(quint8(c[1])) << 16) | (quint32(quint8(c[2])) << 8) |
           quint32(quint8(c[3]));
}

TEST(VideoColorConversion, FollowsThePicturesTagsAndFormat)
{
    struct Case
    {
        const char *name;
        quint32 pixelFormat;
        const char *matrix;
        int bitDepth;
        VideoColorConversion expected;
    };
    // The range follows the pixel format: 420f and xf20 expect full range, 420v and x420 limited.
    // Without a tag the depth decides the matrix, BT.709 at 8 bits and BT.2020 at 10.
    const Case cases[] = {
        {"tagged 601", code("420v"), "ITU_R_601_4", 8, {YCbCrMatrix::bt601, false, 8}},
        {"tagged 709 full", code("420f"), "ITU_R_709_2", 8, {YCbCrMatrix::bt709, true, 8}},
        {"tagged 2020 10-bit full", code("xf20"), "ITU_R_2020", 10, {YCbCrMatrix::bt2020, true, 10}},
        {"untagged 8-bit", code("420v"), nullptr, 8, {YCbCrMatrix::bt709, false, 8}},
        {"untagged 10-bit", code("x420"), nullptr, 10, {YCbCrMatrix::bt2020, false, 10}},
    };
    for (const Case &c : cases) {
        PixelBufferDescription description;
        description.pixelFormat = c.pixelFormat;
        if (c.matrix)
            description.yCbCrMatrix = PixelBufferAttachment{QString::fromLatin1(c.matrix), true};
        EXPECT_EQ(VideoColorConversion::of(description, c.bitDepth), c.expected) << c.name;
    }
}

TEST(VideoColorConversion, MapsReferenceCodesToTheirColours)
{
    struct Case
    {
        const char *name;
        VideoColorConversion conversion;
        int y, cb, cr;
        QVector3D rgb;
    };
    const Case cases[] = {
        {"709 limited white", {YCbCrMatrix::bt709, false, 8}, 235, 128, 128, {1, 1, 1}},
        {"709 limited black", {YCbCrMatrix::bt709, false, 8}, 16, 128, 128, {0, 0, 0}},
        {"709 limited red", {YCbCrMatrix::bt709, false, 8}, 63, 102, 240, {1, 0, 0}},
        {"601 limited green", {YCbCrMatrix::bt601, false, 8}, 145, 54, 34, {0, 1, 0}},
        {"601 full blue", {YCbCrMatrix::bt601, true, 8}, 29, 255, 107, {0, 0, 1}},
        {"2020 limited 10-bit white", {YCbCrMatrix::bt2020, false, 10}, 940, 512, 512, {1, 1, 1}},
        {"2020 full 10-bit black", {YCbCrMatrix::bt2020, true, 10}, 0, 512, 512, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        const QVector3D rgb = c.conversion.toRGB(c.y, c.cb, c.cr);
        // The reference codes are rounded to whole numbers, and one limited-range 8-bit luma step
        // is already 1/219, about 0.005, so the channels cannot match exactly.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(rgb[channel], c.rgb[channel], 0.02) << c.name << " channel " << channel;
    }
}

} // namespace
} // namespace veltrana
