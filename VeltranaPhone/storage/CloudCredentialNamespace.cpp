/*
 * Maps each credential namespace to its raw text and back.
 */
#include "VeltranaPhone/storage/CloudCredentialNamespace.h"

namespace veltrana {

QString rawValue(CloudCredentialNamespace credentialNamespace)
{
    switch (credentialNamespace) {
    case CloudCredentialNamespace::riRodavNow:
        return QStringLiteral("gfn-auth-session");
    case CloudCredentialNamespace::xboxCloudGaming:
        break;
    }
    return QStringLiteral("xbox-auth-session");
}

std::optional<CloudCredentialNamespace> cloudCredentialNamespaceFromRaw(const QString &raw)
{
    // Compares against rawValue, so the texts exist in one place; a new namespace must be added to
    // this list too, or its text will not be recognised.
    for (auto candidate : {CloudCredentialNamespace::riRodavNow, CloudCredentialNamespace::xboxCloudGaming}) {
        if (rawValue(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}

} // namespace veltrana
