#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/platform/PreferencesStore.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <memory>
#include <mutex>

namespace veltrana::xbox {

// The SDK install identifier this installation sends with its device information: a UUID kept
// in the preferences, made on first use and kept until the Xbox data is reset. Any thread.
class XboxCloudInstallationIdentityStore final
{
public:
    // The Xbox data reset removes this key, so the next call makes a new identifier.
    static inline const QString &preferencesKey = preferencekeys::xboxInstallID;

    explicit XboxCloudInstallationIdentityStore(std::shared_ptr<PreferencesStore> preferences,
                                                UUIDFunction makeUUID = [] { return QUuid::createUuid(); });

    // Never fails: a missing or malformed value is replaced by a new identifier.
    [[nodiscard]] QString installationIdentifier();

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    UUIDFunction m_makeUUID;
    std::mutex m_lock;
};

} // namespace veltrana::xbox
