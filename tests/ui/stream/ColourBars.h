/*
 * Builds video frames of eight vertical colour bars in a chosen pixel format, so a test can
 * compare what is displayed with colours it knows. For each sample the frame builder finds the bar
 * its column lies in, encodes that colour with the given luma weights and packs the codes into the
 * planes and strides of the format. The frame gets only its size, format, planes and strides, with
 * no word about the matrix, so the caller has to pass the weights that the display assumes for
 * such a picture.
 */
#pragma once

#include "VeltranaPhone/rtc/VideoFrames.h"

#include <QColor>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace veltrana::testing {

// Eight full-height bars, each given as R'G'B' and encoded here from first principles, so the
// display's own conversion is checked against an independent one.
inline const std::array<QColor, 8> &colourBars()
{
    static const std::array<QColor, 8> bars = {
        QColor(255, 255, 255), QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 255, 0),
        QColor(255, 0, 255),   QColor(255, 0, 0),   QColor(0, 0, 255),   QColor(40, 40, 40)};
    return bars;
}

// Whole code values at the depth they were encoded for, not yet shifted into a sample word.
struct YCbCr
{
    int y, cb, cr;
};

// Limited-range encoding with luma weights (kr, kb) at `bits` bits.
inline YCbCr encodeLimited(const QColor &colour, double kr, double kb, int bits)
{
    // Worked example, red with BT.709 weights at 8 bits: luma is 0.2126, so y = 16 + 46.6, rounded
    // to 63; cb = 128 - 25.7, rounded to 102; cr = 128 + 112 = 240.
    const double r = colour.redF(), g = colour.greenF(), b = colour.blueF();
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    // Each extra bit doubles the 8-bit codes: at 10 bits the unit is 4, white becomes 235 * 4 =
    // 940 and neutral chroma 128 * 4 = 512. The scaling is done before the rounding, so the added
    // bits carry real precision.
    const double unit = std::pow(2.0, bits - 8);
    return {int(std::lround((16 + 219 * luma) * unit)),
            int(std::lround((128 + 224 * (b - luma) / (2 * (1 - kb))) * unit)),
            int(std::lround((128 + 224 * (r - luma) / (2 * (1 - kr))) * unit))};
}

// `bars` columns across `width`; chroma sampled once per 2×2 block, which never straddles a bar.
inline rtc::VideoFrame colourBarFrame(rtc::PixelFormat format, int width, int height, double kr, double kb)
{
    const bool tenBit = format == rtc::PixelFormat::p010;
    const int bits = tenBit ? 10 : 8;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    // The width must be a multiple of 8, or the columns left over would index past the eighth bar.
    // An even bar width also keeps both columns of a chroma sample in one bar; 320 gives 40.
    const int barWidth = width / int(colourBars().size());
    auto codeAt = [&](int x) { return encodeLimited(colourBars()[std::size_t(x / barWidth)], kr, kb, bits); };

    rtc::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    if (format == rtc::PixelFormat::p010) {
        std::vector<std::uint8_t> luma(std::size_t(width) * height * 2);
        std::vector<std::uint8_t> chroma(std::size_t(chromaWidth) * chromaHeight * 4);
        auto *y16 = reinterpret_cast<std::uint16_t *>(luma.data());
        auto *c16 = reinterpret_cast<std::uint16_t *>(chroma.data());
        // P010 keeps its ten bits at the top of a 16-bit word, hence the shift by 6: white, 940,
        // is stored as 60160.
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                y16[std::size_t(row) * width + x] = std::uint16_t(codeAt(x).y << 6);
        for (int row = 0; row < chromaHeight; ++row)
            for (int x = 0; x < chromaWidth; ++x) {
                // Chroma column x covers luma columns 2x and 2x + 1; the left one stands for both,
                // as they share a bar.
                const YCbCr code = codeAt(2 * x);
                c16[(std::size_t(row) * chromaWidth + x) * 2] = std::uint16_t(code.cb << 6);
                c16[(std::size_t(row) * chromaWidth + x) * 2 + 1] = std::uint16_t(code.cr << 6);
            }
        frame.planes = {std::move(luma), std::move(chroma)};
        // Strides count bytes, not samples, so both planes have rows of twice the width here.
        frame.strides = {width * 2, chromaWidth * 4};
        return frame;
    }
    std::vector<std::uint8_t> luma(std::size_t(width) * height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            luma[std::size_t(row) * width + x] = std::uint8_t(codeAt(x).y);
    if (format == rtc::PixelFormat::nv12) {
        std::vector<std::uint8_t> chroma(std::size_t(chromaWidth) * chromaHeight * 2);
        for (int row = 0; row < chromaHeight; ++row)
            for (int x = 0; x < chromaWidth; ++x) {
                const YCbCr code = codeAt(2 * x);
                chroma[(std::size_t(row) * chromaWidth + x) * 2] = std::uint8_t(code.cb);
                chroma[(std::size_t(row) * chromaWidth + x) * 2 + 1] = std::uint8_t(code.cr);
            }
        frame.planes = {std::move(luma), std::move(chroma)};
        frame.strides = {width, chromaWidth * 2};
        return frame;
    }
    // A format that is neither P010 nor NV12 ends up here and gets three 8-bit planes in I420
    // order, Cb before Cr.
    std::vector<std::uint8_t> u(std::size_t(chromaWidth) * chromaHeight);
    std::vector<std::uint8_t> v(u.size());
    for (int row = 0; row < chromaHeight; ++row)
        for (int x = 0; x < chromaWidth; ++x) {
            const YCbCr code = codeAt(2 * x);
            u[std::size_t(row) * chromaWidth + x] = std::uint8_t(code.cb);
            v[std::size_t(row) * chromaWidth + x] = std::uint8_t(code.cr);
        }
    frame.planes = {std::move(luma), std::move(u), std::move(v)};
    frame.strides = {width, chromaWidth, chromaWidth};
    return frame;
}

} // namespace veltrana::testing
