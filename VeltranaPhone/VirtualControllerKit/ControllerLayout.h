#pragma once

#include "VeltranaPhone/VirtualControllerKit/GamepadButtons.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

namespace veltrana {

// Canvas coordinates are points with x to the right and y downwards; element centres are fractions
// of the canvas (0 the left or top edge, 1 the right or bottom edge).

enum class Side { left, right };

[[nodiscard]] QString rawValue(Side side);
[[nodiscard]] std::optional<Side> sideFromRaw(const QString &raw);

enum class ButtonID { a, b, x, y, leftShoulder, rightShoulder, back, start, guide, leftThumb, rightThumb };

[[nodiscard]] const std::array<ButtonID, 11> &allButtonIDs();
[[nodiscard]] QString rawValue(ButtonID button);
[[nodiscard]] std::optional<ButtonID> buttonIDFromRaw(const QString &raw);
// What the button's face shows: "A", "LB", "View", "L3"...
[[nodiscard]] QString shortLabel(ButtonID button);
// The pad button that the control sets while held.
[[nodiscard]] std::uint16_t gamepadButtonOf(ButtonID button);

// What a control is: a button, a trigger or a stick of one side, or the d-pad.
class ControlKind
{
public:
    enum class Case { button, trigger, stick, dpad };

    [[nodiscard]] static constexpr ControlKind button(ButtonID id) { return ControlKind(Case::button, id, Side::left); }
    [[nodiscard]] static constexpr ControlKind trigger(Side side) { return ControlKind(Case::trigger, ButtonID::a, side); }
    [[nodiscard]] static constexpr ControlKind stick(Side side) { return ControlKind(Case::stick, ButtonID::a, side); }
    [[nodiscard]] static constexpr ControlKind dpad() { return ControlKind(Case::dpad, ButtonID::a, Side::left); }

    // The eleven buttons in ButtonID order, the left and right trigger, the left and right stick,
    // the d-pad: the order the editor offers them in.
    [[nodiscard]] static const std::array<ControlKind, 16> &allCases();

    [[nodiscard]] constexpr Case kindCase() const { return m_case; }
    // Meaningful for buttons only.
    [[nodiscard]] constexpr ButtonID buttonID() const { return m_button; }
    // Meaningful for triggers and sticks only.
    [[nodiscard]] constexpr Side side() const { return m_side; }
    [[nodiscard]] constexpr bool isButton() const { return m_case == Case::button; }
    [[nodiscard]] constexpr bool isStick(Side side) const { return m_case == Case::stick && m_side == side; }

    [[nodiscard]] QString displayName() const;
    // Size in points at scale 1.
    [[nodiscard]] QSizeF baseSize() const;

    constexpr bool operator==(const ControlKind &) const = default;

private:
    // Values that a case does not carry are held at fixed defaults, so equality is by case and value.
    constexpr ControlKind(Case c, ButtonID button, Side side) : m_case(c), m_button(button), m_side(side) {}

    Case m_case;
    ButtonID m_button;
    Side m_side;
};

struct ControlElement
{
    QUuid id;
    ControlKind kind = ControlKind::dpad();
    QPointF center;
    double scale = 1.0;

    [[nodiscard]] QSizeF size() const;
    // The element's rectangle in a canvas: never larger than the canvas and never outside it,
    // whatever the stored centre and scale.
    [[nodiscard]] QRectF frame(QSizeF canvas) const;

    bool operator==(const ControlElement &) const = default;
};

inline constexpr double minimumElementScale = 0.5;
inline constexpr double maximumElementScale = 2.5;

enum class GyroOutputMode { off, mouse, rightStick };
enum class GyroActivation { always, whileAiming, whileTouchingRightStick };

[[nodiscard]] QString rawValue(GyroOutputMode mode);
[[nodiscard]] std::optional<GyroOutputMode> gyroOutputModeFromRaw(const QString &raw);
[[nodiscard]] QString rawValue(GyroActivation activation);
[[nodiscard]] std::optional<GyroActivation> gyroActivationFromRaw(const QString &raw);

struct GyroSettings
{
    GyroOutputMode mode = GyroOutputMode::off;
    GyroActivation activation = GyroActivation::always;
    double sensitivity = 1.0;
    bool invertHorizontal = false;
    bool invertVertical = false;

    // What the settings panel offers; stored values are not clamped to it.
    static constexpr double minimumSensitivity = 0.25;
    static constexpr double maximumSensitivity = 4.0;

    bool operator==(const GyroSettings &) const = default;
};

// One stored controller layout: a named list of controls in drawing and storage order.
struct ControllerLayout
{
    QString name;
    std::vector<ControlElement> elements;
    double opacity = 0.8;
    bool floatingSticks = false;
    std::optional<GyroSettings> gyroSettings;

    // The gyro settings, or the defaults while the layout has none; setting them stores them.
    [[nodiscard]] GyroSettings gyro() const { return gyroSettings.value_or(GyroSettings{}); }
    void setGyro(const GyroSettings &settings) { gyroSettings = settings; }

    [[nodiscard]] const ControlElement *element(const QUuid &id) const;
    // The control under `point`: frames grown by `slop` on every side may hold it (min edges in,
    // max edges out); of those, the one whose centre is nearest, the earlier on a tie.
    [[nodiscard]] const ControlElement *hitTest(QPointF point, QSizeF canvas, double slop) const;

    // Moves the element's centre to `target` (snapped to `grid` when one above 0 is given), kept so
    // that the element stays on the canvas. A canvas that is not positive changes nothing.
    void moveElement(const QUuid &id, QPointF target, QSizeF canvas, std::optional<double> grid = std::nullopt);
    // Stores the scale limited to 0.5...2.5 and pushes the element back inside the canvas.
    void scaleElement(const QUuid &id, double scale, QSizeF canvas);
    // Appends a new control at the canvas centre, scale 1, on top of the others.
    ControlElement addElement(ControlKind kind);
    void removeElement(const QUuid &id);

    // The built-in layout for a canvas (852 × 393 when the canvas is not positive); new ids each time.
    [[nodiscard]] static ControllerLayout defaultLayout(QSizeF canvas);

    bool operator==(const ControllerLayout &) const = default;
};

} // namespace veltrana
