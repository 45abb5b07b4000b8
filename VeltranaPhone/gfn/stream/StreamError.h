#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Failures of answering the server's offer.
class StreamError : public Error
{
public:
    enum class Kind { noSDP };

    explicit StreamError(Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

} // namespace veltrana
