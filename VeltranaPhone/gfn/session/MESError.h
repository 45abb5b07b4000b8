/*
 * Declares an error that callers tell apart by its kind and that outside code builds through the
 * two factories, as the constructor is private.
 */
#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Failures of the membership client.
class MESError : public Error
{
public:
    enum class Kind {
        fetchFailed, // message
        invalidURL,
    };

    [[nodiscard]] static MESError fetchFailed(QString message);
    [[nodiscard]] static MESError invalidURL();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    MESError(Kind kind, QString message, QString text);

    Kind m_kind;
    // The bare reason without the text's prefix; empty for invalidURL.
    QString m_message;
};

} // namespace veltrana
