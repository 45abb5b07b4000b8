#pragma once

#include "VeltranaPhone/VirtualControllerKit/TrackpadEvent.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace veltrana {

// Touches beside the controls as a laptop trackpad: one finger moves the pointer, several scroll,
// a quick tap clicks (right with several fingers), and a landing within 0.3 s of a tap's end
// drags with the left button held. Times are seconds on a steady clock.
template <typename Key>
class TrackpadGestures
{
public:
    static constexpr double tapMaxDuration = 0.3;
    static constexpr double tapMaxTravel = 10;
    static constexpr double dragWindow = 0.3;

    double pointerSpeed = 2.5; // pointer units per point of one-finger motion
    double scrollSpeed = 4.0;  // wheel units per point of multi-finger motion

    [[nodiscard]] bool isDragging() const { return m_isDragging; }
    [[nodiscard]] int gestureFingerCount() const { return m_gestureFingerCount; }
    [[nodiscard]] std::size_t fingerCount() const { return m_fingers.size(); }

    std::vector<TrackpadEvent> touchBegan(const Key &key, QPointF point, double time)
    {
        std::vector<TrackpadEvent> events;
        if (m_fingers.empty()) {
            m_gestureStart = time;
            m_gestureFingerCount = 0;
            m_gestureTravel = 0;
            if (m_lastTapEnd && time - *m_lastTapEnd <= dragWindow) {
                m_isDragging = true;
                events.push_back(TrackpadButton{MouseButton::left, true});
            }
            m_lastTapEnd.reset();
        }
        m_fingers[key] = point;
        m_gestureFingerCount = std::max(m_gestureFingerCount, int(m_fingers.size()));
        return events;
    }

    std::vector<TrackpadEvent> touchMoved(const Key &key, QPointF point, double /*time*/)
    {
        const auto it = m_fingers.find(key);
        if (it == m_fingers.end())
            return {};
        const QPointF previous = it->second;
        it->second = point;
        m_gestureTravel += std::hypot(point.x() - previous.x(), point.y() - previous.y());
        if (m_fingers.size() == 1)
            return {TrackpadMove{(point.x() - previous.x()) * pointerSpeed, (point.y() - previous.y()) * pointerSpeed}};
        // Each finger scrolls its share; sideways motion of several fingers is ignored.
        return {TrackpadScroll{(point.y() - previous.y()) * scrollSpeed / double(m_fingers.size())}};
    }

    std::vector<TrackpadEvent> touchEnded(const Key &key, double time)
    {
        if (m_fingers.erase(key) == 0 || !m_fingers.empty())
            return {};
        if (m_isDragging) {
            m_isDragging = false;
            return {TrackpadButton{MouseButton::left, false}};
        }
        const bool tap = m_gestureTravel <= tapMaxTravel && time - m_gestureStart <= tapMaxDuration;
        if (!tap)
            return {};
        MouseButton button = MouseButton::right;
        if (m_gestureFingerCount <= 1) {
            button = MouseButton::left;
            m_lastTapEnd = time;
        }
        return {TrackpadButton{button, true}, TrackpadButton{button, false}};
    }

    // Abandons the gesture; a held drag button is released.
    std::vector<TrackpadEvent> reset()
    {
        m_fingers.clear();
        m_lastTapEnd.reset();
        if (!m_isDragging)
            return {};
        m_isDragging = false;
        return {TrackpadButton{MouseButton::left, false}};
    }

private:
    std::map<Key, QPointF> m_fingers;
    double m_gestureStart = 0;
    int m_gestureFingerCount = 0;
    double m_gestureTravel = 0;
    std::optional<double> m_lastTapEnd;
    bool m_isDragging = false;
};

} // namespace veltrana
