/*
 * Writes UUIDs as upper-case text and keeps one in the preferences as a lasting identifier.
 */
#include "VeltranaPhone/gfn/auth/StableDeviceId.h"

namespace veltrana {

QString uppercaseUUIDText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString stableDeviceId(PreferencesStore &preferences, const UUIDFunction &uuid)
{
    // An empty stored text counts as missing and is replaced.
    if (const auto stored = preferences.text(stableDeviceIdKey); stored && !stored->isEmpty())
        return *stored;
    const QString made = uppercaseUUIDText(uuid());
    preferences.setText(stableDeviceIdKey, made);
    return made;
}

} // namespace veltrana
