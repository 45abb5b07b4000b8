#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// A sign-in configuration whose settings name something that cannot be used.
class GFNAuthConfigurationError : public Error
{
public:
    enum class Kind {
        unreadableCertificates, // the trusted-certificates file cannot be opened
        noCertificates, // it opens but holds no PEM certificate
    };

    [[nodiscard]] static GFNAuthConfigurationError unreadableCertificates(QString path);
    [[nodiscard]] static GFNAuthConfigurationError noCertificates(QString path);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    GFNAuthConfigurationError(Kind kind, QString path, QString text);

    Kind m_kind;
    QString m_path;
};

} // namespace veltrana
