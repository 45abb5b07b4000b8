#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

class GamepadError : public Error
{
public:
    enum class Kind { subsystemUnavailable };

    explicit GamepadError(Kind kind, QString detail = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // What the device library said, for logs.
    [[nodiscard]] const QString &detail() const noexcept { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

} // namespace veltrana
