/*
 * Returns the stored identifier if it is a well-formed UUID, and otherwise creates, stores and
 * returns a new one, all under one mutex.
 */
#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"

#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

namespace veltrana::xbox {

XboxCloudInstallationIdentityStore::XboxCloudInstallationIdentityStore(std::shared_ptr<PreferencesStore> preferences,
                                                                       UUIDFunction makeUUID)
    : m_preferences(std::move(preferences)), m_makeUUID(std::move(makeUUID))
{
}

QString XboxCloudInstallationIdentityStore::installationIdentifier()
{
    // One lock over read, check, creation and write: concurrent first calls store one value.
    const std::lock_guard guard(m_lock);
    if (const auto stored = m_preferences->text(preferencesKey); stored && isHyphenatedUUID(*stored))
        return *stored;
    // Gives 36 characters in upper case with hyphens. A valid stored value is returned above as it
    // is, without changing its case.
    const QString identifier = m_makeUUID().toString(QUuid::WithoutBraces).toUpper();
    m_preferences->setText(preferencesKey, identifier);
    return identifier;
}

} // namespace veltrana::xbox
