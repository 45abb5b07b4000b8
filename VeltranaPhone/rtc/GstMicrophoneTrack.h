#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/MediaTracks.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace veltrana::rtc {

// The microphone send branch: PCM pushed by the audio device, Opus-encoded into webrtcbin.
class GstMicrophoneTrack : public LocalAudioTrack
{
public:
    // Builds the branch in `pipeline`; link() joins it to webrtcbin once the offer named its
    // audio section.
    GstMicrophoneTrack(GstElement *pipeline, std::string id);
    // Sends on the transceiver of m-line `mline`, made sendrecv, with the offer's Opus payload
    // type: webrtcbin answers a sender whose caps do not match the offer receive-only. Throws
    // RtcError when it cannot.
    // With `midExtension` (its id and the section's mid) every packet names its section, as the
    // other streams of the bundle do.
    void link(GstElement *webrtc, int mline, int payloadType,
              std::optional<std::pair<int, std::string>> midExtension = std::nullopt);
    [[nodiscard]] bool isLinked() const { return m_linked; }
    ~GstMicrophoneTrack() override;

    [[nodiscard]] std::string id() const override { return m_id; }
    [[nodiscard]] bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

    // From the audio device's capture thread; never blocks for long. Sent as mono, as the
    // offers we answer expect of a microphone; other
    // rates than 48 kHz are the device's to convert and are dropped here. Stamped by the samples
    // counted, not by arrival, so every 10 ms packet steps the RTP clock by exactly 480.
    void push(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate);

private:
    [[nodiscard]] GstClockTime runningTime() const;
    static GstPadProbeReturn onEncodedPacket(GstPad *, GstPadProbeInfo *info, gpointer self);

    std::string m_id;
    GstElement *m_source = nullptr;
    GstElement *m_bin = nullptr;
    std::atomic<bool> m_linked{false};
    std::atomic<bool> m_enabled{true};
    std::mutex m_timingMutex; // the capture thread and link()'s first buffer both push
    GstClockTime m_firstTime = GST_CLOCK_TIME_NONE;
    std::uint64_t m_samples = 0;
    // The silence link() sent ahead of the device: the device's first buffer follows it on the
    // sample count, wherever the clock stands, so the first step is 480 like every other.
    bool m_primed = false;
    // Where the next encoded packet belongs; the encoder's streaming thread only.
    GstClockTime m_nextPacketTime = GST_CLOCK_TIME_NONE;
};

} // namespace veltrana::rtc
