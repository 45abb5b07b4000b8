#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace veltrana::e2e {

// What the fake's server peer streams: a moving test picture as a game server would send it.
struct StreamClipSpec
{
    QString codec = QStringLiteral("H264"); // "H264", "H265" or "AV1"
    int width = 1920;
    int height = 1080;
    int framesPerSecond = 60;
    int bitrateKbps = 20000;
    // Rows of solid green at the bottom, for a test to sample a colour that never changes; the
    // ball keeps to the rows above.
    int markerBandHeight = 216;
    // The clip loops seamlessly after this long; its key frames are this far apart.
    int seconds = 4;
    int keyFrameSeconds = 2;

    [[nodiscard]] int frames() const { return seconds * framesPerSecond; }
    // Names the clip in the cache: every field that changes the encoded bytes.
    [[nodiscard]] QString cacheName() const;
    bool operator==(const StreamClipSpec &) const = default;
};

// A few seconds of the test picture, encoded once: one access unit (H.264/H.265 byte stream,
// AV1 low-overhead temporal unit) per picture, key frames marked.
struct StreamClip
{
    struct Unit
    {
        std::vector<std::uint8_t> bytes;
        bool keyFrame = false;
    };
    StreamClipSpec spec;
    std::vector<Unit> units;

    // The key frame closest to `index`, looking both ways round the loop.
    [[nodiscard]] std::size_t nearestKeyFrame(std::size_t index) const;
};

// Draws picture `frame` of the clip into I420 planes: a scrolling fine texture, a ball on a
// closed path, the frame number as a row of black and white cells at the top left, and the green
// band. Frames 0 and spec.frames() are the same picture, so the loop shows no seam.
void drawStreamPicture(const StreamClipSpec &spec, int frame, std::uint8_t *luma, int lumaStride, std::uint8_t *blue,
                       int blueStride, std::uint8_t *red, int redStride);
// The frame number that drawStreamPicture wrote into an I420 picture's luma plane (-1: unreadable).
[[nodiscard]] int readStreamPictureNumber(const StreamClipSpec &spec, const std::uint8_t *luma, int lumaStride);

// Encodes the clip with libavcodec (libx264, libx265, libaom). Slow at 1080p: seconds for H.264,
// tens of seconds for H.265 and AV1 on a small machine. Throws std::runtime_error.
[[nodiscard]] StreamClip encodeStreamClip(const StreamClipSpec &spec);

} // namespace veltrana::e2e
