#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana::rtc {

// A refused WebRTC operation; `detail` keeps the stack's own words for the log (never shown).
class RtcError : public Error
{
public:
    enum class Kind {
        invalidDescription,
        invalidCandidate,
        invalidDataChannelInit,
        channelNotOpen,
        peerClosed,
        operationFailed,
        pipelineUnavailable,
    };

    explicit RtcError(Kind kind, std::string detail = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const std::string &detail() const noexcept { return m_detail; }

private:
    Kind m_kind;
    std::string m_detail;
};

} // namespace veltrana::rtc
