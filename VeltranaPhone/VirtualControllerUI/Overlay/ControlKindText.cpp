/*
 * Turns a kind of control into the name the editor shows for it. kindTextKey picks a text key from
 * the button ID, or from the side for triggers and sticks; localizedKindName looks that key up in
 * the interface language and falls back to the kind's own display name when the key is empty.
 */
#include "VeltranaPhone/VirtualControllerUI/Overlay/ControlKindText.h"

#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

QString kindTextKey(const ControlKind &kind)
{
    // Read for every kind, but only triggers and sticks use it; any side other than left gets the
    // right-hand key.
    const bool left = kind.side() == Side::left;
    switch (kind.kindCase()) {
    case ControlKind::Case::button:
        switch (kind.buttonID()) {
        case ButtonID::a: return QStringLiteral("control_a_button");
        case ButtonID::b: return QStringLiteral("control_b_button");
        case ButtonID::x: return QStringLiteral("control_x_button");
        case ButtonID::y: return QStringLiteral("control_y_button");
        case ButtonID::leftShoulder: return QStringLiteral("control_left_bumper");
        case ButtonID::rightShoulder: return QStringLiteral("control_right_bumper");
        case ButtonID::back: return QStringLiteral("control_view_button");
        case ButtonID::start: return QStringLiteral("control_menu_button");
        case ButtonID::guide: return QStringLiteral("control_home_button");
        case ButtonID::leftThumb: return QStringLiteral("control_left_stick_click");
        case ButtonID::rightThumb: return QStringLiteral("control_right_stick_click");
        }
        break;
    case ControlKind::Case::trigger:
        return left ? QStringLiteral("control_left_trigger") : QStringLiteral("control_right_trigger");
    case ControlKind::Case::stick:
        return left ? QStringLiteral("control_left_stick") : QStringLiteral("control_right_stick");
    case ControlKind::Case::dpad:
        return QStringLiteral("control_d_pad");
    }
    // Reached only when no case above matched; the empty key makes localizedKindName use its
    // fallback.
    return {};
}

QString localizedKindName(const ControlKind &kind)
{
    const QString key = kindTextKey(kind);
    return key.isEmpty() ? kind.displayName() : localizedString(key);
}

} // namespace veltrana
