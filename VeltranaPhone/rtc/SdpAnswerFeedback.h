#pragma once

#include "VeltranaPhone/rtc/ReceiverRtcp.h"

#include <string>

namespace veltrana::rtc {

// webrtcbin's answer drops every header extension of the offer and its REMB feedback, keeps
// reduced-size RTCP the offer never asked for, writes H.264 format parameters of its own and
// does not say that it trickles. This mends, per answered section (matched by mid):
// - the offer's header extensions that the receiving side here serves (transport-wide congestion
//   control, the absolute send time our estimate reads the one-way delay from, and the MID the
//   microphone's packets carry), with the offer's ids;
// - "goog-remb" feedback for the answer's payload types that the offer gave it (we send REMB);
// - "a=rtcp-rsize" only where the offer has it;
// - for H.264, the offer's profile-level-id and packetization-mode (a different packetization
//   mode is another payload format; a different profile one the sender may not encode);
// - "a=ice-options:trickle" in sections with ICE credentials, as we trickle candidates.
// Everything else stays as it was.
[[nodiscard]] std::string withOfferedFeedback(const std::string &answer, const std::string &offer);

// The description without its transport-wide sequence number extension, for webrtcbin: its own
// feedback reports a reordered packet lost for good, so ours is written instead.
[[nodiscard]] std::string withoutTransportWideCc(const std::string &sdp);

// What our receiver reports add, by the video sections of both descriptions: transport-wide
// feedback where both name the extension (with the remote side's id, the one its packets carry),
// REMB where both name it and transport-wide feedback is not there to take the rate from, the
// absolute send time where both name it, and reduced-size RTCP where both sides' audio and video
// sections all agree it.
[[nodiscard]] ReceiverRtcpSettings receiverRtcpSettings(const std::string &local, const std::string &remote);

} // namespace veltrana::rtc
