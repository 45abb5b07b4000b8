#pragma once

#include "tests/rtc/e2e/LoopbackServerPeer.h"

#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace veltrana::rtc::testing {

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void settle(std::chrono::milliseconds time);

struct FrameCounter : VideoSink
{
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    void onFrame(const VideoFrame &frame) override
    {
        width = frame.width;
        ++frames;
    }
};

// Stands in for our H.265/AV1 decoders: records the access units the layer hands over.
class RecordingDecoderFactory : public VideoDecoderFactory
{
public:
    struct Units
    {
        std::atomic<int> count{0};
        std::atomic<int> afterLoss{0};
        std::atomic<int> keyUnits{0};
        std::atomic<long long> latencyMicros{0};
        std::string codec;
    };

    [[nodiscard]] std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo &codec) override;
    [[nodiscard]] std::vector<VideoCodecInfo> supportedCodecs() const override { return defaultVideoCodecs(); }

    std::shared_ptr<Units> units = std::make_shared<Units>();
};

// A custom audio device with its own clock: pulls 10 ms of playout in `channels` channels and,
// while recording, pushes 10 ms of a tone, as a sound card would.
class TestAudioDevice : public AudioDevice
{
public:
    explicit TestAudioDevice(int channels = 2) : m_channels(channels) {}
    ~TestAudioDevice() override { terminate(); }
    bool initialize(AudioTransport *transport) override;
    bool terminate() override;
    bool startPlayout() override;
    bool stopPlayout() override;
    bool startRecording() override;
    bool stopRecording() override;
    [[nodiscard]] int outputChannels() const override { return m_channels; }
    [[nodiscard]] int outputSampleRate() const override { return 48000; }

    // Frames whose first channel carried sound, and per channel the samples that clearly did.
    std::atomic<long long> audibleFrames{0};
    std::array<std::atomic<long long>, 8> loudSamples{};
    std::atomic<bool> playing{false};
    std::atomic<bool> recording{false};

private:
    void run();

    int m_channels;
    AudioTransport *m_transport = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Client : PeerConnectionObserver, DataChannelObserver
{
    std::vector<IceCandidate> candidates;
    IceConnectionState ice = IceConnectionState::newState;
    std::shared_ptr<DataChannel> control;
    std::shared_ptr<RemoteVideoTrack> video;
    std::shared_ptr<MediaTrack> audio;
    std::vector<std::pair<std::string, std::string>> messages; // label, text
    std::vector<std::string> errors;
    int lowWater = 0;
    int callbacksAfterClose = 0;
    bool closed = false;

    void onIceCandidate(PeerConnection &, const IceCandidate &c) override { candidates.push_back(c); }
    void onIceConnectionState(PeerConnection &, IceConnectionState s) override;
    void onDataChannel(PeerConnection &, std::shared_ptr<DataChannel> c) override;
    void onTrack(PeerConnection &, const RtpReceiver &receiver) override;
    void onError(PeerConnection &, const std::string &m) override { errors.push_back(m); }
    void onMessage(DataChannel &c, const std::vector<std::uint8_t> &data, bool) override;
    void onBufferedAmountLow(DataChannel &) override { ++lowWater; }
    void onError(DataChannel &, const std::string &m) override { errors.push_back(m); }
    [[nodiscard]] bool received(const std::string &label, const std::string &text) const;
};

// Offer/answer and trickle ICE between the client and the server peer, until ICE connects.
[[nodiscard]] bool connectToServer(PeerConnection &pc, Client &client, LoopbackServerPeer &server);

[[nodiscard]] PeerConnectionConfiguration loopbackConfiguration();

} // namespace veltrana::rtc::testing
