/*
 * Creates the errors for an unusable trusted-certificates file; construction goes through two
 * factories that pair each kind with its text. The message omits the path, so a caller that wants
 * to show it reads path().
 */
#include "VeltranaPhone/gfn/auth/GFNAuthConfigurationError.h"

namespace veltrana {

GFNAuthConfigurationError::GFNAuthConfigurationError(Kind kind, QString path, QString text)
    : Error(std::move(text)), m_kind(kind), m_path(std::move(path))
{
}

GFNAuthConfigurationError GFNAuthConfigurationError::unreadableCertificates(QString path)
{
    return {Kind::unreadableCertificates, std::move(path),
            QStringLiteral("The trusted certificates file of the sign-in configuration cannot be read.")};
}

GFNAuthConfigurationError GFNAuthConfigurationError::noCertificates(QString path)
{
    return {Kind::noCertificates, std::move(path),
            QStringLiteral("The trusted certificates file of the sign-in configuration holds no certificate.")};
}

} // namespace veltrana
