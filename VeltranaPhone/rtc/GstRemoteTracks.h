#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

#include <gst/rtp/gstrtpbuffer.h>

#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"
#include "VeltranaPhone/rtc/Av1RtpDepacketizer.h"
#include "VeltranaPhone/rtc/BurstPacer.h"
#include "VeltranaPhone/rtc/DecoderFrameQueue.h"
#include "VeltranaPhone/rtc/H264RtpDepacketizer.h"
#include "VeltranaPhone/rtc/H265RtpDepacketizer.h"
#include "VeltranaPhone/rtc/ReceiveLatency.h"
#include "VeltranaPhone/rtc/MediaTracks.h"
#include "VeltranaPhone/rtc/RtpArrivalClock.h"
#include "VeltranaPhone/rtc/VideoDecoder.h"


#include <atomic>
#include <deque>
#include <mutex>

namespace veltrana::rtc {

// A remote video stream: a receive branch behind one webrtcbin src pad. Runs on that branch's
// streaming thread; sinks and the decoder are called there.
class GstRemoteVideoTrack : public RemoteVideoTrack
{
public:
    GstRemoteVideoTrack(std::string id, VideoCodecInfo codec, std::unique_ptr<VideoDecoder> decoder,
                        std::shared_ptr<const RtpArrivalClock> clock = {},
                        std::shared_ptr<const ReceiveLatency> latency = {});
    ~GstRemoteVideoTrack() override;

    // Builds and links the branch inside `bin` behind `pad`; throws RtcError when an element is missing.
    void attach(GstBin *bin, GstPad *pad);

    [[nodiscard]] std::string id() const override { return m_id; }
    [[nodiscard]] bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    // The sender takes FIR ("ccm fir"): an unanswered PLI is followed by one.
    void setFullIntraRequestAgreed(bool agreed) { m_firAgreed = agreed; }
    [[nodiscard]] VideoCodecInfo codec() const override { return m_codec; }
    void addSink(VideoSink *sink) override;
    void removeSink(VideoSink *sink) override;
    void requestKeyFrame() override;

private:
    static GstPadProbeReturn onArrival(GstPad *, GstPadProbeInfo *info, gpointer self);
    static GstFlowReturn onSample(GstElement *sink, gpointer self);
    // On the streaming thread, from the entry probe: RTP straight into our own depacketizer.
    void depacketize(GstRTPBuffer &rtp, std::chrono::steady_clock::time_point arrival);
    void handleDecoded(GstSample *sample);
    // On the decoder queue's thread; false when the unit gave no picture.
    [[nodiscard]] bool decode(const EncodedVideoFrame &frame);
    void deliver(const VideoFrame &frame);
    void requestKeyFrameAfterLoss();
    // PLI asks the encoder for a key frame; FIR (all headers) insists, for a sender that let
    // one PLI pass.
    void sendKeyFrameRequest(bool insist);
    struct Arrival
    {
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        std::chrono::steady_clock::time_point time;
        std::uint32_t rtpTimestamp = 0;
        // False when no frame with that PTS is remembered: the RTP timestamp is not known.
        bool rtpTimestampKnown = true;
    };
    // What the first packet of the frame with this PTS brought; depayloaders and the stack's
    // decoder keep the PTS, so it finds the frame's arrival and RTP timestamp after them.
    [[nodiscard]] Arrival arrivalOf(GstClockTime pts);
    // The unit that arrived next after the one with this PTS.
    [[nodiscard]] Arrival arrivalAfter(GstClockTime pts);

    std::string m_id;
    VideoCodecInfo m_codec;
    std::unique_ptr<VideoDecoder> m_decoder;
    std::shared_ptr<const RtpArrivalClock> m_clock;
    // Bursts are spread out only while the jitter buffers wait for retransmissions over a far
    // path: on a near one, a burst is the sender's own and shows as it comes.
    std::shared_ptr<const ReceiveLatency> m_latency;
    [[nodiscard]] bool paceBursts() const { return m_latency && m_latency->raised(); }
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_firAgreed{false};
    std::mutex m_sinkMutex;
    std::vector<VideoSink *> m_sinks;
    GstPad *m_entry = nullptr;
    Av1RtpDepacketizer m_av1;
    std::unique_ptr<NalUnitRtpDepacketizer> m_nalUnits; // H.264 or H.265, set before the branch starts
    bool m_depacketizesHere = false; // set before the branch starts
    std::mutex m_arrivalMutex;
    std::deque<Arrival> m_arrivals;
    GstClockTime m_lastDecodedPts = GST_CLOCK_TIME_NONE; // the stack decoder's streaming thread only
    BurstPacer m_stackPacer; // the same
    std::atomic<unsigned> m_keyFrameCount{0};
    guint m_ssrc = 0;
    std::atomic<int> m_lastSequence{-1};
    std::atomic<std::int64_t> m_lastLossRequest{0};
    // Our decoders run behind it, off the streaming thread; gone before everything above.
    std::unique_ptr<DecoderFrameQueue> m_decodeQueue;
};

// Remote Opus audio, decoded to 48 kHz PCM in the playout buffer's layout (stereo, 5.1 or 7.1)
// into the buffer the audio device pulls.
class GstRemoteAudioTrack : public RemoteAudioTrack
{
public:
    GstRemoteAudioTrack(std::string id, std::shared_ptr<AudioPlayoutBuffer> buffer);
    void attach(GstBin *bin, GstPad *pad);

    [[nodiscard]] std::string id() const override { return m_id; }
    [[nodiscard]] bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

private:
    static GstFlowReturn onSample(GstElement *sink, gpointer self);

    std::string m_id;
    std::shared_ptr<AudioPlayoutBuffer> m_buffer;
    std::atomic<bool> m_enabled{true};
};

// Links an unwanted pad to a fakesink: an unlinked webrtcbin pad stalls the whole connection.
void linkToFakeSink(GstBin *bin, GstPad *pad);

} // namespace veltrana::rtc
