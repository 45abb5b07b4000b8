#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// The Xbox sign-in's error. The store raises sessionExpired and persistenceUnavailable.
class XboxAuthError : public Error
{
public:
    enum class Kind {
        notConfigured,
        noSession,
        sessionExpired,
        persistenceUnavailable,
    };

    explicit XboxAuthError(Kind kind);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

} // namespace veltrana
