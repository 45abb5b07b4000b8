#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Why a signaling message could not be read or written; `field` is the dotted path concerned
// ("peer_msg.msg.sdp") for the two field kinds and empty otherwise.
class SignalingMessageCodecError : public Error
{
public:
    enum class Kind { missingField, invalidField, invalidUTF8, malformedJSON };

    SignalingMessageCodecError(Kind kind, QString field = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &field() const noexcept { return m_field; }

    bool operator==(const SignalingMessageCodecError &other) const
    {
        return m_kind == other.m_kind && m_field == other.m_field;
    }

private:
    Kind m_kind;
    QString m_field;
};

} // namespace veltrana
