#pragma once

#include "VeltranaPhone/core/Cancellation.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <optional>

namespace veltrana {

// What the settings screen shows of the microphone permission.
enum class VeltranaMicrophonePermissionStatus { undetermined, denied, granted };

// Whether the tab bar is shown, with the watches that would feed it. Nothing in this edition
// creates one; it exists so that a later tab bar has its state and its teardown. Main thread.
class VeltranaNativeTabBarState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY isVisibleChanged)

public:
    using QObject::QObject;
    ~VeltranaNativeTabBarState() override { teardown(); }

    [[nodiscard]] bool isVisible() const { return m_isVisible; }
    void setVisible(bool visible);

    // A watch of focus changes, and the sampling of the bar's visibility; both end in teardown.
    void setFocusObserver(QMetaObject::Connection connection) { m_focusObserver = std::move(connection); }
    void setVisibilitySampling(CancellationSource sampling) { m_visibilitySampling = std::move(sampling); }
    void setNativeTabItemView(QObject *view) { m_nativeTabItemView = view; }
    [[nodiscard]] bool hasFocusObserver() const { return bool(m_focusObserver); }
    [[nodiscard]] bool hasVisibilitySampling() const { return m_visibilitySampling.has_value(); }
    [[nodiscard]] QObject *nativeTabItemView() const { return m_nativeTabItemView; }

    // Leaves the object inert: no watch, no sampling, no view, and the bar counted as visible.
    void teardown();

Q_SIGNALS:
    void isVisibleChanged();

private:
    bool m_isVisible = true;
    QMetaObject::Connection m_focusObserver;
    std::optional<CancellationSource> m_visibilitySampling;
    QPointer<QObject> m_nativeTabItemView;
};

} // namespace veltrana
