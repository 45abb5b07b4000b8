/*
 * Holds the model of the on-screen controller: which controls exist, how each is named, and where
 * it sits on a canvas. Fixed tables tie a button to its stored name, face label and pad bit.
 * Positions are kept as fractions of the canvas and sizes as a scale, and frame() turns both into
 * points for hit testing and scaling. Moving, scaling and removing look an element up by id, and
 * an unknown id changes nothing. Pointers from element() and hitTest() point into the elements
 * vector, so adding or removing an element can invalidate them.
 */
#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrana {

namespace {

// Joins the names of one button: raw is the stored spelling, label the text on its face. They can
// differ, as for back, stored as "back" but shown as "View".
struct ButtonInfo
{
    ButtonID id;
    const char *raw;
    const char *label;
    std::uint16_t bit;
};

// Rows must stay in ButtonID order, because info() uses the enum value as the index. Swapping two
// rows would give both buttons the wrong name, label and bit.
constexpr std::array<ButtonInfo, 11> buttonTable{{
    {ButtonID::a, "a", "A", GamepadButtons::a},
    {ButtonID::b, "b", "B", GamepadButtons::b},
    {ButtonID::x, "x", "X", GamepadButtons::x},
    {ButtonID::y, "y", "Y", GamepadButtons::y},
    {ButtonID::leftShoulder, "leftShoulder", "LB", GamepadButtons::leftShoulder},
    {ButtonID::rightShoulder, "rightShoulder", "RB", GamepadButtons::rightShoulder},
    {ButtonID::back, "back", "View", GamepadButtons::back},
    {ButtonID::start, "start", "Menu", GamepadButtons::start},
    {ButtonID::guide, "guide", "Home", GamepadButtons::guide},
    {ButtonID::leftThumb, "leftThumb", "L3", GamepadButtons::leftThumb},
    {ButtonID::rightThumb, "rightThumb", "R3", GamepadButtons::rightThumb},
}};

// There is no range check, so the id must be one of the eleven enumerators.
const ButtonInfo &info(ButtonID id) { return buttonTable[std::size_t(id)]; }

// x limited to lo...hi, the lower bound winning when the range is empty (as raise-then-lower does).
double limit(double x, double lo, double hi) { return std::min(std::max(x, lo), std::max(lo, hi)); }

// Rounds to the nearest multiple, halves away from zero: 25 on a grid of 10 gives 30. The grid
// must not be 0, which moveElement checks first.
double snap(double value, double grid) { return std::round(value / grid) * grid; }

} // namespace

// The layout JSON stores this spelling, so a changed string would make layouts saved earlier fail
// to decode.
QString rawValue(Side side) { return side == Side::left ? QStringLiteral("left") : QStringLiteral("right"); }

// The match is exact and case-sensitive: "Left" gives no side.
std::optional<Side> sideFromRaw(const QString &raw)
{
    if (raw == QLatin1StringView("left"))
        return Side::left;
    if (raw == QLatin1StringView("right"))
        return Side::right;
    return std::nullopt;
}

const std::array<ButtonID, 11> &allButtonIDs()
{
    static constexpr std::array<ButtonID, 11> all{ButtonID::a, ButtonID::b, ButtonID::x, ButtonID::y,
                                                  ButtonID::leftShoulder, ButtonID::rightShoulder,
                                                  ButtonID::back, ButtonID::start, ButtonID::guide,
                                                  ButtonID::leftThumb, ButtonID::rightThumb};
    return all;
}

QString rawValue(ButtonID button) { return QString::fromLatin1(info(button).raw); }

// Searches the same table that rawValue reads, so a name written for a button reads back as that
// button.
std::optional<ButtonID> buttonIDFromRaw(const QString &raw)
{
    for (const auto &entry : buttonTable) {
        if (raw == QLatin1StringView(entry.raw))
            return entry.id;
    }
    return std::nullopt;
}

QString shortLabel(ButtonID button) { return QString::fromLatin1(info(button).label); }

std::uint16_t gamepadButtonOf(ButtonID button) { return info(button).bit; }

const std::array<ControlKind, 16> &ControlKind::allCases()
{
    // ControlKind has no default constructor, so the array is first filled with d-pads and then
    // overwritten slot by slot. Eleven buttons, two triggers, two sticks and one d-pad make
    // exactly 16; a new ButtonID needs a larger array here.
    static const std::array<ControlKind, 16> all = [] {
        std::array<ControlKind, 16> out{
            dpad(), dpad(), dpad(), dpad(), dpad(), dpad(), dpad(), dpad(),
            dpad(), dpad(), dpad(), dpad(), dpad(), dpad(), dpad(), dpad()};
        std::size_t i = 0;
        for (ButtonID id : allButtonIDs())
            out[i++] = button(id);
        out[i++] = trigger(Side::left);
        out[i++] = trigger(Side::right);
        out[i++] = stick(Side::left);
        out[i++] = stick(Side::right);
        out[i] = dpad();
        return out;
    }();
    return all;
}

// Spells out the long names. Just the four face buttons build theirs from shortLabel, so "LB" on
// the control's face reads "Left bumper" here.
QString ControlKind::displayName() const
{
    const bool left = m_side == Side::left;
    switch (m_case) {
    case Case::button:
        switch (m_button) {
        case ButtonID::a:
        case ButtonID::b:
        case ButtonID::x:
        case ButtonID::y:
            return shortLabel(m_button) + QStringLiteral(" button");
        case ButtonID::leftShoulder:
            return QStringLiteral("Left bumper");
        case ButtonID::rightShoulder:
            return QStringLiteral("Right bumper");
        case ButtonID::back:
            return QStringLiteral("View button");
        case ButtonID::start:
            return QStringLiteral("Menu button");
        case ButtonID::guide:
            return QStringLiteral("Home button");
        case ButtonID::leftThumb:
            return QStringLiteral("Left stick click");
        case ButtonID::rightThumb:
            return QStringLiteral("Right stick click");
        }
        break;
    case Case::trigger:
        return left ? QStringLiteral("Left trigger") : QStringLiteral("Right trigger");
    case Case::stick:
        return left ? QStringLiteral("Left stick") : QStringLiteral("Right stick");
    case Case::dpad:
        return QStringLiteral("D-pad");
    }
    // Reached only if a member holds a value outside its enum.
    return {};
}

QSizeF ControlKind::baseSize() const
{
    switch (m_case) {
    case Case::button:
        switch (m_button) {
        case ButtonID::a:
        case ButtonID::b:
        case ButtonID::x:
        case ButtonID::y:
            return {56, 56};
        case ButtonID::leftShoulder:
        case ButtonID::rightShoulder:
            return {76, 40};
        // Covers back, start, guide and the two stick clicks.
        default:
            return {44, 44};
        }
    case Case::trigger:
        return {76, 44};
    case Case::stick:
    case Case::dpad:
        return {136, 136};
    }
    return {};
}

QSizeF ControlElement::size() const
{
    const QSizeF base = kind.baseSize();
    return {base.width() * scale, base.height() * scale};
}

// Turns the stored centre into a top-left corner and pushes it inside. On a canvas 852 wide, a
// stick at scale 1 with centre 0.95 starts at 809.4 - 68 = 741.4, which is limited to 852 - 136 =
// 716.
QRectF ControlElement::frame(QSizeF canvas) const
{
    const double W = canvas.width();
    const double H = canvas.height();
    const QSizeF own = size();
    // The size is capped before the position is limited, so W - w cannot drop below 0 and an
    // oversized element starts at 0.
    const double w = std::min(W, own.width());
    const double h = std::min(H, own.height());
    const double x = limit(W * center.x() - w / 2, 0, W - w);
    const double y = limit(H * center.y() - h / 2, 0, H - h);
    return {x, y, w, h};
}

QString rawValue(GyroOutputMode mode)
{
    switch (mode) {
    case GyroOutputMode::off:
        return QStringLiteral("off");
    case GyroOutputMode::mouse:
        return QStringLiteral("mouse");
    case GyroOutputMode::rightStick:
        return QStringLiteral("rightStick");
    }
    return {};
}

std::optional<GyroOutputMode> gyroOutputModeFromRaw(const QString &raw)
{
    // A new mode must be added to this list as well as to rawValue, or it would be written but not
    // read back.
    for (GyroOutputMode mode : {GyroOutputMode::off, GyroOutputMode::mouse, GyroOutputMode::rightStick}) {
        if (raw == rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

QString rawValue(GyroActivation activation)
{
    switch (activation) {
    case GyroActivation::always:
        return QStringLiteral("always");
    case GyroActivation::whileAiming:
        return QStringLiteral("whileAiming");
    case GyroActivation::whileTouchingRightStick:
        return QStringLiteral("whileTouchingRightStick");
    }
    return {};
}

std::optional<GyroActivation> gyroActivationFromRaw(const QString &raw)
{
    for (GyroActivation activation :
         {GyroActivation::always, GyroActivation::whileAiming, GyroActivation::whileTouchingRightStick}) {
        if (raw == rawValue(activation))
            return activation;
    }
    return std::nullopt;
}

const ControlElement *ControllerLayout::element(const QUuid &id) const
{
    // If two elements share an id, the first one is found.
    const auto it = std::find_if(elements.begin(), elements.end(), [&](const auto &e) { return e.id == id; });
    return it == elements.end() ? nullptr : &*it;
}

const ControlElement *ControllerLayout::hitTest(QPointF point, QSizeF canvas, double slop) const
{
    // Where grown frames overlap, the nearest centre decides, not the drawing order. The strict
    // comparison below keeps the earlier element on a tie.
    const ControlElement *best = nullptr;
    double bestDistance = 0;
    for (const auto &candidate : elements) {
        const QRectF f = candidate.frame(canvas);
        const double minX = f.left() - slop;
        const double minY = f.top() - slop;
        const double maxX = f.right() + slop;
        const double maxY = f.bottom() + slop;
        // Half-open, as the platform's rectangle test: a point on the far edge lies outside.
        if (!(point.x() >= minX && point.x() < maxX && point.y() >= minY && point.y() < maxY))
            continue;
        const QPointF c = f.center();
        const double distance = std::hypot(point.x() - c.x(), point.y() - c.y());
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    return best;
}

void ControllerLayout::moveElement(const QUuid &id, QPointF target, QSizeF canvas, std::optional<double> grid)
{
    const auto it = std::find_if(elements.begin(), elements.end(), [&](const auto &e) { return e.id == id; });
    if (it == elements.end())
        return;
    const double W = canvas.width();
    const double H = canvas.height();
    // The fractions stored below divide by W and H. The negated tests also turn away NaN.
    if (!(W > 0) || !(H > 0))
        return;
    // Snapping comes before limiting, so an element pushed in from an edge may end up off the
    // grid.
    if (grid && *grid > 0)
        target = QPointF(snap(target.x(), *grid), snap(target.y(), *grid));
    const QSizeF own = it->size();
    // Half the size as frame() would show it. For an element wider than the canvas this is W / 2,
    // which leaves the middle as the one allowed centre. A stick of 136 moved to x = 20 on a width
    // of 852 stops at 68 and is stored as 68 / 852, about 0.08.
    const double hw = std::min(W, own.width()) / 2;
    const double hh = std::min(H, own.height()) / 2;
    const double x = limit(target.x(), hw, W - hw);
    const double y = limit(target.y(), hh, H - hh);
    it->center = QPointF(x / W, y / H);
}

void ControllerLayout::scaleElement(const QUuid &id, double scale, QSizeF canvas)
{
    const auto it = std::find_if(elements.begin(), elements.end(), [&](const auto &e) { return e.id == id; });
    if (it == elements.end())
        return;
    // The new scale must be stored first, because frame() and moveElement both read it. With a
    // canvas that is not positive, the scale still changes but the centre stays.
    it->scale = std::clamp(scale, minimumElementScale, maximumElementScale);
    // A stick centred at x = 68 and scaled to 2 is 272 wide. Its frame is pushed from -68 to 0, so
    // the stored centre moves to 136.
    moveElement(id, it->frame(canvas).center(), canvas, std::nullopt);
}

// The caller gets a copy, so changing it does not change the layout; its id finds the stored
// element.
ControlElement ControllerLayout::addElement(ControlKind kind)
{
    ControlElement added{QUuid::createUuid(), kind, QPointF(0.5, 0.5), 1.0};
    elements.push_back(added);
    return added;
}

void ControllerLayout::removeElement(const QUuid &id)
{
    // Removes each element with this id, unlike the lookups above, which stop at the first.
    std::erase_if(elements, [&](const auto &e) { return e.id == id; });
}

ControllerLayout ControllerLayout::defaultLayout(QSizeF canvas)
{
    double W = canvas.width();
    double H = canvas.height();
    if (!(W > 0 && H > 0)) {
        W = 852;
        H = 393;
    }
    // The shorter side decides the scale: 852 × 393 gives 1.0 and 1024 × 768 gives 1.3. The same
    // factor scales the sizes and the offsets below, while the margins stay fixed.
    const double c = std::min(W, H) >= 700 ? 1.3 : 1.0;
    const double top = 22 * c + 16;
    // Centres in points, built from half sizes, a margin of 16 and a gap of 8. At c = 1 the left
    // trigger spans 16 to 92, and the bumper centred at 138 starts at 100. The face buttons lie 62
    // * c around a point 90 * c + 16 from the right edge, so b ends 16 from that edge. The stick
    // clicks are not part of this layout.
    const std::pair<ControlKind, QPointF> table[] = {
        {ControlKind::trigger(Side::left), {38 * c + 16, top}},
        {ControlKind::button(ButtonID::leftShoulder), {114 * c + 24, top}},
        {ControlKind::button(ButtonID::back), {W / 2 - 54 * c, top}},
        {ControlKind::button(ButtonID::guide), {W / 2, top}},
        {ControlKind::button(ButtonID::start), {W / 2 + 54 * c, top}},
        {ControlKind::button(ButtonID::rightShoulder), {W - 114 * c - 24, top}},
        {ControlKind::trigger(Side::right), {W - 16 - 38 * c, top}},
        {ControlKind::stick(Side::left), {68 * c + 16, H / 2}},
        {ControlKind::dpad(), {204 * c + 24, H - 16 - 68 * c}},
        {ControlKind::button(ButtonID::y), {W - 16 - 90 * c, H / 2 - 62 * c}},
        {ControlKind::button(ButtonID::x), {W - 16 - 152 * c, H / 2}},
        {ControlKind::button(ButtonID::b), {W - 16 - 28 * c, H / 2}},
        {ControlKind::button(ButtonID::a), {W - 16 - 90 * c, H / 2 + 62 * c}},
        {ControlKind::stick(Side::right), {W - 204 * c - 24, H - 16 - 68 * c}},
    };
    ControllerLayout layout;
    layout.name = QStringLiteral("Default");
    layout.opacity = 0.8;
    layout.floatingSticks = false;
    // W and H are the substituted values when the canvas was not positive, so the fractions still
    // come out finite.
    for (const auto &[kind, point] : table)
        layout.elements.push_back({QUuid::createUuid(), kind, QPointF(point.x() / W, point.y() / H), c});
    return layout;
}

} // namespace veltrana
