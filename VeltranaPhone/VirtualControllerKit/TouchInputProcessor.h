#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"
#include "VeltranaPhone/VirtualControllerKit/GamepadState.h"
#include "VeltranaPhone/VirtualControllerKit/StickMath.h"

#include <QHash>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QUuid>

#include <algorithm>
#include <map>
#include <vector>

namespace veltrana {

// How to draw a stick that a finger holds: where its base sits relative to the centre of its
// frame (non-zero only for floating sticks), and the knob's displacement from the base in units
// of the travel (length at most 1, y downwards as on screen).
struct StickVisual
{
    QPointF baseOffset;
    QPointF knob;

    bool operator==(const StickVisual &) const = default;
};

// The fingers that landed on controls, and the pad state computed from all of them after every
// event. `Key` identifies one finger from its first to its last event. The layout and canvas are
// passed on every call; the processor keeps no copy of them.
template <typename Key>
class TouchInputProcessor
{
public:
    static constexpr double hitSlop = 12;

    double stickDeadZone = 0.12; // fraction of the travel
    double dpadDeadZone = 0.25;  // fraction of half the d-pad's width
    double stickTravel = 0.4;    // fraction of the stick's frame width

    [[nodiscard]] const GamepadState &state() const { return m_state; }
    [[nodiscard]] const QSet<QUuid> &activeElements() const { return m_active; }
    [[nodiscard]] const QHash<QUuid, StickVisual> &sticks() const { return m_sticks; }
    [[nodiscard]] std::size_t contactCount() const { return m_contacts.size(); }
    [[nodiscard]] long long nextOrder() const { return m_nextOrder; }

    // True when the touch landed on a control and is now tracked.
    bool touchBegan(const Key &key, const ControllerLayout &layout, QPointF point, QSizeF canvas)
    {
        const ControlElement *hit = layout.hitTest(point, canvas, hitSlop);
        if (!hit)
            return false;
        const QRectF frame = hit->frame(canvas);
        const bool floating = layout.floatingSticks && hit->kind.kindCase() == ControlKind::Case::stick;
        m_contacts[key] = Contact{hit->id, floating ? point : frame.center(), point, m_nextOrder++};
        recompute(layout, canvas);
        return true;
    }

    void touchMoved(const Key &key, const ControllerLayout &layout, QPointF point, QSizeF canvas)
    {
        const auto it = m_contacts.find(key);
        if (it == m_contacts.end())
            return;
        Contact &contact = it->second;
        contact.location = point;
        // A finger slides from button to button; onto anything else it keeps its button.
        if (const ControlElement *held = layout.element(contact.elementID); held && held->kind.isButton()) {
            if (const ControlElement *under = layout.hitTest(point, canvas, hitSlop);
                under && under->id != held->id && under->kind.isButton()) {
                contact.elementID = under->id;
                contact.origin = under->frame(canvas).center();
            }
        }
        recompute(layout, canvas);
    }

    void touchEnded(const Key &key, const ControllerLayout &layout, QSizeF canvas)
    {
        if (m_contacts.erase(key) > 0)
            recompute(layout, canvas);
    }

    // Releases everything; the order numbers go on from where they were.
    void reset()
    {
        m_contacts.clear();
        m_state = {};
        m_active.clear();
        m_sticks.clear();
    }

private:
    struct Contact
    {
        QUuid elementID;
        QPointF origin;
        QPointF location;
        long long order = 0;
    };

    void recompute(const ControllerLayout &layout, QSizeF canvas)
    {
        std::vector<const Contact *> ordered;
        ordered.reserve(m_contacts.size());
        for (const auto &entry : m_contacts)
            ordered.push_back(&entry.second);
        std::sort(ordered.begin(), ordered.end(), [](const Contact *a, const Contact *b) { return a->order < b->order; });

        GamepadState state;
        QSet<QUuid> active;
        QHash<QUuid, StickVisual> sticks;
        for (const Contact *contact : ordered) {
            const ControlElement *element = layout.element(contact->elementID);
            if (!element)
                continue; // deleted while held: contributes nothing until the finger lifts
            active.insert(element->id);
            const QRectF frame = element->frame(canvas);
            const QPointF d = contact->location - contact->origin;
            switch (element->kind.kindCase()) {
            case ControlKind::Case::button:
                state.buttons.insert(gamepadButtonOf(element->kind.buttonID()));
                break;
            case ControlKind::Case::trigger:
                (element->kind.side() == Side::left ? state.leftTrigger : state.rightTrigger) = 255;
                break;
            case ControlKind::Case::stick: {
                const double travel = frame.width() * stickTravel;
                const QPointF v = stickmath::applyDeadZone(d, travel, stickDeadZone);
                (element->kind.side() == Side::left ? state.leftStick : state.rightStick) = stickmath::stickValue(v.x(), v.y());
                sticks.insert(element->id, StickVisual{contact->origin - frame.center(), stickmath::applyDeadZone(d, travel, 0)});
                break;
            }
            case ControlKind::Case::dpad:
                state.buttons.insert(stickmath::dpadButtons(d, frame.width() * 0.5, dpadDeadZone));
                break;
            }
        }
        m_state = state;
        m_active = std::move(active);
        m_sticks = std::move(sticks);
    }

    std::map<Key, Contact> m_contacts;
    long long m_nextOrder = 0;
    GamepadState m_state;
    QSet<QUuid> m_active;
    QHash<QUuid, StickVisual> m_sticks;
};

} // namespace veltrana
