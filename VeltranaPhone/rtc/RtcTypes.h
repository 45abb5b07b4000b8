#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::rtc {

// State values keep the raw numbers callers log ("[ICE] State → 2").
enum class IceConnectionState { newState = 0, checking, connected, completed, failed, disconnected, closed };
enum class IceGatheringState { newState = 0, gathering, complete };
enum class PeerConnectionState { newState = 0, connecting, connected, disconnected, failed, closed };
enum class SignalingState { stable = 0, haveLocalOffer, haveLocalPranswer, haveRemoteOffer, haveRemotePranswer, closed };
enum class DataChannelState { connecting = 0, open, closing, closed };

enum class MediaKind { audio, video };
enum class TransceiverDirection { sendRecv, sendOnly, recvOnly, inactive };

enum class SdpType { offer, answer };

struct SessionDescription
{
    SdpType type = SdpType::offer;
    std::string sdp;
};

struct IceCandidate
{
    std::string sdp; // "candidate:1 1 udp 2130706431 127.0.0.1 PORT typ host"
    std::optional<std::string> sdpMid;
    int sdpMLineIndex = 0;
};

struct IceServerConfig
{
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
};

// Unified plan, max-bundle, RTCP mux and continual gathering are the only modes this layer
// offers, so they are not settings.
struct PeerConnectionConfiguration
{
    std::vector<IceServerConfig> iceServers;
    // Tests pin gathering to these local addresses (a private namespace has only lo).
    std::vector<std::string> localAddresses;
    // Jitter buffer delay; a small non-zero value keeps the tail short under light loss.
    int jitterBufferLatencyMs = 20;
    // The video codec to answer when the offer lists it and a decoder takes it ("H264", "H265",
    // "AV1"); otherwise the first offered codec a decoder takes. Empty: the first decodable one.
    std::string preferredVideoCodec;
};

struct DataChannelInit
{
    bool ordered = true;
    std::optional<int> maxRetransmits;
    std::optional<int> maxPacketLifeTimeMs;
    std::string protocol;
    // Negotiated channels are agreed out of band on a fixed stream id.
    bool negotiated = false;
    std::optional<int> id;
};

} // namespace veltrana::rtc
