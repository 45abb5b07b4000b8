/*
 * Joins one shared audio device to the peer connections built here. The factory registers a hub
 * with the device as its audio transport, and each connection it creates receives callbacks that
 * put its playout buffer or microphone track into that hub or take it out again. Device calls then
 * go through the hub to whatever is attached at that moment: pulls read from the buffer, recorded
 * samples go to the track. Attach, detach and the device's calls share the two pointers in the hub
 * under one mutex, which is released before the device or a stream is called.
 */
#include "VeltranaPhone/rtc/GstPeerConnection.h"
#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

#include <mutex>

namespace veltrana::rtc {

namespace {

// The audio device pulls from whichever connection currently plays and pushes into whichever
// microphone is attached; attaching and detaching start and stop the device's side. The last
// connection to attach owns the device: an older one closing later leaves it alone.
class PlayoutHub : public AudioTransport
{
public:
    explicit PlayoutHub(AudioDevice *device) : m_device(device) {}

    // The buffer is stored before the device starts, so the first pull already finds it. The
    // device is started outside the lock because its pulls take the same mutex.
    void attach(std::shared_ptr<AudioPlayoutBuffer> buffer)
    {
        {
            std::lock_guard lock(m_mutex);
            m_active = std::move(buffer);
        }
        if (m_device)
            m_device->startPlayout();
    }
    void detach(const std::shared_ptr<AudioPlayoutBuffer> &buffer)
    {
        {
            std::lock_guard lock(m_mutex);
            // If A attaches, then B, a late detach from A finds B here and returns, so B keeps
            // playing. A repeated detach of the same buffer also stops here.
            if (m_active != buffer)
                return;
            m_active.reset();
        }
        if (m_device)
            m_device->stopPlayout();
    }
    std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate) override
    {
        std::shared_ptr<AudioPlayoutBuffer> active;
        {
            std::lock_guard lock(m_mutex);
            // The copied pointer keeps the buffer alive through the pull, even if a detach resets
            // m_active meanwhile.
            active = m_active;
        }
        if (active)
            return active->getPlayoutData(out, frames, channels, sampleRate);
        // With nothing attached the whole output is still written: 480 frames of 2 channels clear
        // 960 samples. The return value is 0 all the same.
        std::fill(out, out + frames * std::size_t(channels), std::int16_t(0));
        return 0;
    }
    PlayoutBacklog playoutBacklog() const override
    {
        std::shared_ptr<AudioPlayoutBuffer> active;
        {
            std::lock_guard lock(m_mutex);
            active = m_active;
        }
        return active ? active->playoutBacklog() : PlayoutBacklog{};
    }
    void attachMicrophone(std::shared_ptr<GstMicrophoneTrack> track)
    {
        {
            std::lock_guard lock(m_mutex);
            m_microphone = std::move(track);
        }
        if (m_device)
            m_device->startRecording();
    }
    void detachMicrophone(const std::shared_ptr<GstMicrophoneTrack> &track)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_microphone != track)
                return;
            m_microphone.reset();
        }
        if (m_device)
            m_device->stopRecording();
    }
    void deliverRecordedData(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate) override
    {
        std::shared_ptr<GstMicrophoneTrack> microphone;
        {
            std::lock_guard lock(m_mutex);
            microphone = m_microphone;
        }
        // Samples that arrive while no microphone is attached are dropped, not queued.
        if (microphone)
            microphone->push(samples, frames, channels, sampleRate);
    }

private:
    // Not owned, and null when the factory has no audio device; attaching then only stores the
    // pointer.
    AudioDevice *m_device;
    // Guards the two pointers below; mutable so that the const playoutBacklog can lock it.
    mutable std::mutex m_mutex;
    std::shared_ptr<AudioPlayoutBuffer> m_active;
    std::shared_ptr<GstMicrophoneTrack> m_microphone;
};

class GstPeerConnectionFactory : public PeerConnectionFactory
{
public:
    // The hub must take its pointer from m_audio, since the audio parameter has already been moved
    // from.
    GstPeerConnectionFactory(std::shared_ptr<VideoDecoderFactory> decoders, std::shared_ptr<AudioDevice> audio)
        : m_decoders(std::move(decoders)), m_audio(std::move(audio)), m_hub(std::make_shared<PlayoutHub>(m_audio.get()))
    {
        requireGstElements({"webrtcbin", "nicesrc", "dtlssrtpdec", "sctpdec", "rtph264depay", "h264parse", "avdec_h264",
                            "rtph265depay", "h265parse", "rtpopusdepay", "opusdec", "opusenc", "rtpopuspay", "appsink", "appsrc", "videoconvert"});
        if (m_audio)
            m_audio->initialize(m_hub.get());
    }
    ~GstPeerConnectionFactory() override
    {
        // Runs before the members are destroyed, so the hub registered by raw pointer still exists
        // while the device terminates.
        if (m_audio)
            m_audio->terminate();
    }

    [[nodiscard]] std::unique_ptr<PeerConnection> createPeerConnection(PeerConnectionConfiguration configuration,
                                                                       PeerConnectionObserver *observer) override
    {
        GstPeerConnectionServices services;
        services.decoders = m_decoders.get();
        services.audioDevice = m_audio.get();
        // Held weakly so that a connection's callbacks do not extend the hub's life; once it is
        // gone they do nothing.
        std::weak_ptr<PlayoutHub> hub = m_hub;
        services.attachPlayout = [hub](std::shared_ptr<AudioPlayoutBuffer> buffer) {
            if (auto strong = hub.lock())
                strong->attach(std::move(buffer));
        };
        services.attachMicrophone = [hub](std::shared_ptr<GstMicrophoneTrack> track) {
            if (auto strong = hub.lock())
                strong->attachMicrophone(std::move(track));
        };
        services.detachPlayout = [hub](const std::shared_ptr<AudioPlayoutBuffer> &buffer) {
            if (auto strong = hub.lock())
                strong->detach(buffer);
        };
        services.detachMicrophone = [hub](const std::shared_ptr<GstMicrophoneTrack> &track) {
            if (auto strong = hub.lock())
                strong->detachMicrophone(track);
        };
        return std::make_unique<GstPeerConnection>(std::move(configuration), observer, std::move(services));
    }
    [[nodiscard]] AudioDevice *audioDevice() const override { return m_audio.get(); }
    [[nodiscard]] VideoDecoderFactory *videoDecoderFactory() const override { return m_decoders.get(); }

private:
    std::shared_ptr<VideoDecoderFactory> m_decoders;
    // Must stay declared before m_hub, whose initializer reads it.
    std::shared_ptr<AudioDevice> m_audio;
    std::shared_ptr<PlayoutHub> m_hub;
};

} // namespace

std::unique_ptr<PeerConnectionFactory> makeGstPeerConnectionFactory(std::shared_ptr<VideoDecoderFactory> decoders,
                                                                    std::shared_ptr<AudioDevice> audioDevice)
{
    return std::make_unique<GstPeerConnectionFactory>(std::move(decoders), std::move(audioDevice));
}

} // namespace veltrana::rtc
