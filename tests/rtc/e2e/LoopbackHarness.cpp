/*
 * Supplies the client side of the loopback tests: an observer that records what a connection
 * reports, a decoder that counts access units instead of decoding them, an audio device with its
 * own thread, and the exchange that joins a client to the server peer. The counters are shared, so
 * tests read them while media is still flowing. Audio runs in steps of 10 ms on the device's
 * thread from initialize until terminate, whether or not playout or recording is on.
 */
#include "tests/rtc/e2e/LoopbackHarness.h"

#include "tests/support/TaskTesting.h"

#include <cmath>

namespace veltrana::rtc::testing {

using veltrana::testing::runSync;

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    return veltrana::testing::processEventsUntil(done, timeout);
}

void settle(std::chrono::milliseconds time) { veltrana::testing::processEventsFor(time); }

namespace {

class RecordingDecoder : public VideoDecoder
{
public:
    explicit RecordingDecoder(std::shared_ptr<RecordingDecoderFactory::Units> units) : m_units(std::move(units)) {}
    // No picture is ever produced, so the callback is dropped, yet decode reports ok for every
    // unit.
    void setFrameCallback(FrameCallback) override {}
    DecodeResult decode(const EncodedVideoFrame &frame) override
    {
        const auto latency = std::chrono::steady_clock::now() - frame.arrival;
        m_units->latencyMicros += std::chrono::duration_cast<std::chrono::microseconds>(latency).count();
        ++m_units->count;
        m_units->afterLoss += frame.afterLoss;
        if (isKeyUnit(frame.data))
            ++m_units->keyUnits;
        return DecodeResult::ok;
    }

private:
    // For AV1 a third byte of 0x0a gives (0x0a >> 3) & 0x0f = 1. For H.265 a byte 0x40 after the
    // start code gives (0x40 >> 1) & 0x3f = 32. Every other codec name is searched as H.265, which
    // fits the two that createDecoder accepts.
    [[nodiscard]] bool isKeyUnit(const std::vector<std::uint8_t> &data) const
    {
        if (m_units->codec == "AV1") // a sequence header OBU right after the temporal delimiter
            return data.size() > 3 && data[0] == 0x12 && data[1] == 0 && ((data[2] >> 3) & 0x0f) == 1;
        for (std::size_t i = 0; i + 4 < data.size(); ++i) // an H.265 VPS NAL unit
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && ((data[i + 3] >> 1) & 0x3f) == 32)
                return true;
        return false;
    }

    std::shared_ptr<RecordingDecoderFactory::Units> m_units;
};

} // namespace

std::unique_ptr<VideoDecoder> RecordingDecoderFactory::createDecoder(const VideoCodecInfo &codec)
{
    if (codec.name != "H265" && codec.name != "AV1")
        return nullptr;
    // Set before the decoder exists, as isKeyUnit reads it. All decoders of a factory share it, so
    // the last one created decides.
    units->codec = codec.name;
    return std::make_unique<RecordingDecoder>(units);
}

bool TestAudioDevice::initialize(AudioTransport *transport)
{
    // The transport and the flag are set before the thread starts, because run() reads both at
    // once.
    m_transport = transport;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool TestAudioDevice::terminate()
{
    m_stop = true;
    // A second call, such as the destructor's after an explicit terminate, finds nothing to join.
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

bool TestAudioDevice::startPlayout() { return playing = true; }
// The assignment yields false and the negation turns it into true, so stopping reports success
// just as starting does.
bool TestAudioDevice::stopPlayout() { return !(playing = false); }
bool TestAudioDevice::startRecording() { return recording = true; }
bool TestAudioDevice::stopRecording() { return !(recording = false); }

void TestAudioDevice::run()
{
    // Holds 480 interleaved frames, 10 ms at 48 kHz; the recorded tone is mono.
    std::vector<std::int16_t> out(480 * std::size_t(m_channels));
    std::vector<std::int16_t> tone(480);
    double phase = 0;
    while (!m_stop) {
        if (playing) {
            m_transport->getPlayoutData(out.data(), 480, m_channels, 48000);
            for (std::size_t i = 0; i < 480; ++i) {
                audibleFrames += out[i * std::size_t(m_channels)] != 0;
                // loudSamples has eight entries, so a device may have at most eight channels.
                for (int c = 0; c < m_channels; ++c)
                    loudSamples[std::size_t(c)] += std::abs(out[i * std::size_t(m_channels) + std::size_t(c)]) > 1000;
            }
        }
        if (recording) {
            for (auto &sample : tone) {
                // The phase runs on from block to block, so the 440 Hz tone has no break at the
                // edges.
                sample = std::int16_t(8000 * std::sin(phase));
                phase += 2 * M_PI * 440 / 48000;
            }
            m_transport->deliverRecordedData(tone.data(), 480, 1, 48000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Client::onIceConnectionState(PeerConnection &, IceConnectionState s)
{
    // Adds 1 only once the test has set closed, so the sum stays 0 if the connection falls silent
    // after closing.
    callbacksAfterClose += closed;
    ice = s;
}

void Client::onDataChannel(PeerConnection &, std::shared_ptr<DataChannel> c)
{
    control = c;
    c->setObserver(this);
}

void Client::onTrack(PeerConnection &, const RtpReceiver &receiver)
{
    if (receiver.track->kind() == MediaKind::video)
        video = std::dynamic_pointer_cast<RemoteVideoTrack>(receiver.track);
    else
        audio = receiver.track;
}

void Client::onMessage(DataChannel &c, const std::vector<std::uint8_t> &data, bool)
{
    callbacksAfterClose += closed;
    messages.emplace_back(c.label(), std::string(data.begin(), data.end()));
}

bool Client::received(const std::string &label, const std::string &text) const
{
    return std::find(messages.begin(), messages.end(), std::pair(label, text)) != messages.end();
}

bool connectToServer(PeerConnection &pc, Client &client, LoopbackServerPeer &server)
{
    runSync(pc.setRemoteDescription({SdpType::offer, server.createOffer()}));
    auto answer = runSync(pc.createAnswer());
    runSync(pc.setLocalDescription(answer));
    if (!server.setAnswer(answer.sdp))
        return false;
    // Each poll passes candidates both ways. Both lists are emptied as they are read, so each
    // candidate is passed on once.
    return waitUntil([&] {
        for (const auto &c : std::exchange(client.candidates, {}))
            server.addCandidate(c.sdpMLineIndex, c.sdp);
        for (const auto &c : server.takeCandidates())
            runSync(pc.addIceCandidate({c.line, std::nullopt, c.mline}));
        return client.ice == IceConnectionState::connected || client.ice == IceConnectionState::completed;
    });
}

PeerConnectionConfiguration loopbackConfiguration()
{
    PeerConnectionConfiguration configuration;
    // The server peer gathers on the same address, so the two sides' candidates can pair.
    configuration.localAddresses = {"127.0.0.1"};
    return configuration;
}

} // namespace veltrana::rtc::testing
