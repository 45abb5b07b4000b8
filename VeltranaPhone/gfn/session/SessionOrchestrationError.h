#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Why polling a session ended without a seat. Callers compare the kind; the text is only for logs.
class SessionOrchestrationError : public Error
{
public:
    enum class Kind {
        setupTimedOut,
        sessionEnded,
    };

    [[nodiscard]] static SessionOrchestrationError setupTimedOut();
    [[nodiscard]] static SessionOrchestrationError sessionEnded();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

    friend bool operator==(const SessionOrchestrationError &a, const SessionOrchestrationError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    SessionOrchestrationError(Kind kind, QString text);

    Kind m_kind;
};

} // namespace veltrana
