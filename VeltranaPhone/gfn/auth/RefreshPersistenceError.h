#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <exception>

namespace veltrana {

// A renewal published its new session but could not store it. Kept apart from the renewal's own
// failures so the single-flight refresh hands the store's error to its callers unchanged and
// never covers it with the fallback credential.
class RefreshPersistenceError : public Error
{
public:
    explicit RefreshPersistenceError(std::exception_ptr underlying)
        : Error(QStringLiteral("The renewed session could not be stored.")), m_underlying(std::move(underlying))
    {
    }

    [[nodiscard]] std::exception_ptr underlying() const { return m_underlying; }

private:
    std::exception_ptr m_underlying;
};

} // namespace veltrana
