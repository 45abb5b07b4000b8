#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/platform/PreferencesStore.h"

#include <QString>

namespace veltrana {

inline const QString stableDeviceIdKey = QStringLiteral("gfn.stableDeviceId");

// The device identifier the GFN session and server-information clients send: made once (an
// upper-case UUID text) and kept under "gfn.stableDeviceId" until the GFN data is reset.
[[nodiscard]] QString stableDeviceId(PreferencesStore &preferences, const UUIDFunction &uuid);

// The canonical 36-character upper-case text of a UUID.
[[nodiscard]] QString uppercaseUUIDText(const QUuid &uuid);

} // namespace veltrana
