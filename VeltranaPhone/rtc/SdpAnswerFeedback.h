#pragma once

#include <string>

namespace veltrana::rtc {

// webrtcbin's answer drops every header extension of the offer and its REMB feedback, so a
// sender gets no bandwidth feedback and stays at its start rate. This puts back, per answered
// section (matched by mid), the header extensions of the offer's section that the receiving side
// here serves (transport-wide congestion control) with the offer's ids, and "goog-remb" feedback
// for the answer's payload types that the offer gave it. Everything else stays as it was.
[[nodiscard]] std::string withOfferedFeedback(const std::string &answer, const std::string &offer);

} // namespace veltrana::rtc
