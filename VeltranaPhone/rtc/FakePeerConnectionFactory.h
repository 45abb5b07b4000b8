#pragma once

#include "VeltranaPhone/rtc/FakePeerConnection.h"
#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

namespace veltrana::rtc {

class FakePeerConnectionFactory : public PeerConnectionFactory
{
public:
    FakePeerConnectionFactory(std::shared_ptr<VideoDecoderFactory> decoders = {}, std::shared_ptr<AudioDevice> audio = {})
        : m_decoders(std::move(decoders)), m_audio(std::move(audio))
    {
    }

    // Yields null for the next call, as a stack that cannot build a connection does.
    bool failNextCreation = false;

    [[nodiscard]] std::unique_ptr<PeerConnection> createPeerConnection(PeerConnectionConfiguration configuration,
                                                                       PeerConnectionObserver *observer) override
    {
        if (std::exchange(failNextCreation, false))
            return nullptr;
        auto connection = std::make_unique<FakePeerConnection>(std::move(configuration), observer);
        m_last = connection.get();
        return connection;
    }
    [[nodiscard]] AudioDevice *audioDevice() const override { return m_audio.get(); }
    [[nodiscard]] VideoDecoderFactory *videoDecoderFactory() const override { return m_decoders.get(); }

    // The most recent connection; the test must not use it after the owner dropped it.
    [[nodiscard]] FakePeerConnection *lastPeerConnection() const { return m_last; }

private:
    std::shared_ptr<VideoDecoderFactory> m_decoders;
    std::shared_ptr<AudioDevice> m_audio;
    FakePeerConnection *m_last = nullptr;
};

} // namespace veltrana::rtc
