#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVBufferRef;
struct AVFrame;

namespace veltrana {

enum class DecodedCodec { h265, av1, h264 };

enum class DecoderBackend { vaapi, software };

// Why a decoder backend could not be opened; the chain moves on to the next backend.
class DecoderSessionError : public Error
{
public:
    enum class Kind {
        codecUnavailable, // this libavcodec has no such decoder
        hardwareDeviceUnavailable, // no VAAPI device could be opened
        hardwareProfileUnsupported, // the decoder has no VAAPI path
        openFailed, // avcodec_open2 refused
    };

    DecoderSessionError(Kind kind, DecoderBackend backend, int status = 0);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] DecoderBackend backend() const noexcept { return m_backend; }
    [[nodiscard]] int status() const noexcept { return m_status; }

private:
    Kind m_kind;
    DecoderBackend m_backend;
    int m_status;
};

// What a libavcodec status means to the recovery rules.
enum class DecoderFault {
    none,
    ordinary, // bad data and the like: rebuild only when it repeats
    sessionUnusable, // the context was flushed or lost: rebuild now
    malfunction, // the decoder or the device broke: rebuild now and count it
};

[[nodiscard]] DecoderFault classifyDecoderStatus(int status);

// The status recorded when a decode gave neither a picture nor an error.
[[nodiscard]] int missingPictureStatus();

// libavcodec's "no time" (AV_NOPTS_VALUE), for units sent without one.
inline constexpr std::int64_t noPictureTime = std::numeric_limits<std::int64_t>::min();

// What the decoders need of an opened decoder; tests script one to play a failing device.
class DecodeSession
{
public:
    virtual ~DecodeSession() = default;
    [[nodiscard]] virtual DecoderBackend backend() const = 0;
    [[nodiscard]] virtual bool acceptsNewFormat() const = 0;
    // True once a hardware decoder refused the stream at its first picture. libavcodec may then
    // go on in software inside the same session; the decoders replace it by a software session.
    [[nodiscard]] virtual bool hardwareRefused() const { return false; }
    // 0 or a negative AVERROR. The picture decoded from the unit carries `pts` in its own `pts`,
    // however late it comes out.
    [[nodiscard]] virtual int send(std::span<const std::uint8_t> unit, std::int64_t pts = noPictureTime) = 0;
    // 0 with a picture in system memory in `out`, AVERROR(EAGAIN) when none is ready, or an error.
    [[nodiscard]] virtual int receive(AVFrame *out) = 0;
    // Before a unit goes in: how far its sender spaced it from the one before (from their RTP
    // timestamps), the pace a decoder that chooses its own latency must keep.
    virtual void noteSenderSpacing(std::chrono::nanoseconds) {}
    // True once when the session would have the sender send a key frame, for a change it can
    // make only there; the caller asks the sender for one.
    [[nodiscard]] virtual bool takeKeyFrameWish() { return false; }
};

// Opens the hardware device a VAAPI session decodes on: 0 with the device in `device` (which may
// stay null, as for a device that opens but takes no stream), or a negative AVERROR.
using HardwareDeviceOpener = std::function<int(AVBufferRef **device)>;

// The system's VAAPI device.
[[nodiscard]] HardwareDeviceOpener vaapiDeviceOpener();

// One opened libavcodec decoder, low delay: one unit in, its picture out. AV1 in software takes
// libdav1d through libavcodec here, one picture in flight; the decoders use Dav1dDecodeSession.
class VideoDecodeSession : public DecodeSession
{
public:
    // Throws DecoderSessionError. `device` matters for the VAAPI backend only.
    VideoDecodeSession(DecodedCodec codec, DecoderBackend backend,
                       const HardwareDeviceOpener &device = vaapiDeviceOpener());
    ~VideoDecodeSession() override;
    VideoDecodeSession(const VideoDecodeSession &) = delete;
    VideoDecodeSession &operator=(const VideoDecodeSession &) = delete;

    [[nodiscard]] DecoderBackend backend() const override { return m_backend; }
    // libavcodec's software decoders follow new parameter sets in band; a hardware surface pool
    // was sized for the old stream, so a hardware session is rebuilt instead.
    [[nodiscard]] bool acceptsNewFormat() const override { return m_backend == DecoderBackend::software; }
    [[nodiscard]] bool hardwareRefused() const override { return m_hardwareRefused; }
    [[nodiscard]] int send(std::span<const std::uint8_t> unit, std::int64_t pts = noPictureTime) override;
    [[nodiscard]] int receive(AVFrame *out) override;

private:
    DecoderBackend m_backend;
    bool m_hardwareRefused = false;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> m_context;
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> m_hardwareFrame;
};

// Opens the first backend of `chain` that works: libavcodec, or for AV1 in software libdav1d
// itself (Dav1dDecodeSession). Failures of earlier backends land in `failures`; throws the last
// one when none works.
[[nodiscard]] std::unique_ptr<DecodeSession> openDecodeSession(DecodedCodec codec,
                                                                    const std::vector<DecoderBackend> &chain,
                                                                    std::vector<DecoderSessionError> *failures = nullptr,
                                                                    const HardwareDeviceOpener &device = vaapiDeviceOpener());

using DecodeSessionOpener = std::function<std::unique_ptr<DecodeSession>(
    DecodedCodec codec, const std::vector<DecoderBackend> &chain, std::vector<DecoderSessionError> *failures)>;

// Threads a software session decodes one picture with.
[[nodiscard]] int decodeThreadCount();

// VAAPI first where this build has it, then software.
[[nodiscard]] std::vector<DecoderBackend> defaultDecoderChain();

} // namespace veltrana

namespace veltrana {

// A libavcodec status that stands for `fault`, for callers that must record one.
[[nodiscard]] int decoderStatusFor(DecoderFault fault);

// Whether some backend of this build can decode `codec` at all.
[[nodiscard]] bool canDecode(DecodedCodec codec);

} // namespace veltrana
