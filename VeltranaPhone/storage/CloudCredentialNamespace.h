#pragma once

#include <QString>

#include <optional>

namespace veltrana {

// The secure-store account of one cloud service's credential.
enum class CloudCredentialNamespace {
    riRodavNow,
    xboxCloudGaming,
};

[[nodiscard]] QString rawValue(CloudCredentialNamespace credentialNamespace);
// Exact, case-sensitive match of a raw value; anything else is no namespace.
[[nodiscard]] std::optional<CloudCredentialNamespace> cloudCredentialNamespaceFromRaw(const QString &raw);

} // namespace veltrana
