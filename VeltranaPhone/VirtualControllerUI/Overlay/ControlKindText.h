#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"

#include <QString>

namespace veltrana {

// The text key of the name the editor shows for a kind of control ("control_left_trigger").
[[nodiscard]] QString kindTextKey(const ControlKind &kind);

// That name in the interface language. The layout's own name for a kind
// (ControlKind::displayName) stays English: logs and layouts speak that.
[[nodiscard]] QString localizedKindName(const ControlKind &kind);

} // namespace veltrana
