#pragma once

#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"

#include <memory>

namespace veltrana::testing {

// The real persistence store over memory preferences and the given keychain, where a test can
// put the credentials it should find.
inline std::unique_ptr<AppPersistenceStore> keychainPersistenceStore(std::shared_ptr<InMemoryKeychain> keychain)
{
    AppPersistenceStoreParts parts;
    parts.preferences = std::make_shared<InMemoryPreferencesStore>();
    parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
    parts.xboxCredentialStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, std::move(keychain));
    return std::make_unique<AppPersistenceStore>(std::move(parts));
}

} // namespace veltrana::testing
