#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"
#include "VeltranaPhone/VirtualControllerKit/GamepadSink.h"
#include "VeltranaPhone/VirtualControllerKit/GyroAiming.h"
#include "VeltranaPhone/VirtualControllerKit/LayoutStore.h"
#include "VeltranaPhone/VirtualControllerKit/TouchInputProcessor.h"
#include "VeltranaPhone/VirtualControllerKit/TrackpadGestures.h"
#include "VeltranaPhone/platform/motion/MotionSource.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace veltrana {

Q_DECLARE_LOGGING_CATEGORY(lcVirtualController)

class ImpactFeedback;
class PreferencesStore;

namespace controllerkeys {
inline const QString lastProfile = QStringLiteral("lastProfile");
inline const QString trackpadEnabled = QStringLiteral("trackpadEnabled");
} // namespace controllerkeys

// The one object behind a stream's on-screen controller: the layout on screen and in the editor,
// the stored profiles, the touch, trackpad and gyro state, and the output through one sink. Lives
// on the main thread; touches and motion samples arrive there.
class ControllerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList profileNames READ profileNames NOTIFY profileNamesChanged)
    Q_PROPERTY(bool editing READ isEditing NOTIFY editingChanged)
    Q_PROPERTY(QUuid selectedID READ selectedIDValue WRITE setSelectedIDValue NOTIFY selectedIDChanged)
    Q_PROPERTY(bool snapToGrid READ snapToGrid WRITE setSnapToGrid NOTIFY snapToGridChanged)
    Q_PROPERTY(QSizeF canvasSize READ canvasSize NOTIFY canvasSizeChanged)
    Q_PROPERTY(bool trackpadEnabled READ isTrackpadEnabled WRITE setTrackpadEnabled NOTIFY trackpadEnabledChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QString profileError READ profileError NOTIFY profileErrorChanged)

public:
    // Identity of one finger from its first to its last event.
    using TouchID = quint64;

    struct Environment
    {
        PreferencesStore *preferences = nullptr; // required; outlives the model
        QString layoutsDirectory;                // the "Layouts" folder of the application data
        MotionSource *motion = nullptr;          // none: no gyro aiming
        ImpactFeedback *haptics = nullptr;       // none: no taps
        std::function<double()> uptime;          // steady seconds; the steady clock when unset
    };

    static constexpr double motionInterval = 1.0 / 120;
    static constexpr double maxMotionStep = 0.05;
    static constexpr double editorGrid = 8;

    // The "Layouts" folder of the user's application data; none when the platform names no such folder.
    [[nodiscard]] static std::optional<QString> standardLayoutsDirectory();

    explicit ControllerModel(Environment environment, QObject *parent = nullptr);
    ~ControllerModel() override;

    // ---- Observed state ------------------------------------------------------------------------
    [[nodiscard]] const ControllerLayout &layout() const { return m_layout; }
    [[nodiscard]] const TouchInputProcessor<TouchID> &input() const { return m_input; }
    [[nodiscard]] const QStringList &profileNames() const { return m_profileNames; }
    [[nodiscard]] bool isEditing() const { return m_isEditing; }
    [[nodiscard]] const std::optional<QUuid> &selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<QUuid> id);
    [[nodiscard]] bool snapToGrid() const { return m_snapToGrid; }
    void setSnapToGrid(bool on);
    [[nodiscard]] QSizeF canvasSize() const { return m_canvasSize; }
    [[nodiscard]] bool isTrackpadEnabled() const { return m_isTrackpadEnabled; }
    // Stored every time, also when unchanged.
    void setTrackpadEnabled(bool enabled);
    // Why the last save failed, for the screen to tell the user; empty after a save that worked.
    [[nodiscard]] const QString &saveError() const { return m_saveError; }
    // Why the last profile picked could not be opened, in the user's language; empty after a
    // switch that worked.
    [[nodiscard]] const QString &profileError() const { return m_profileError; }

    [[nodiscard]] bool isUnsavedDefault() const { return m_isUnsavedDefault; }
    [[nodiscard]] const GamepadState &lastSentState() const { return m_lastSentState; }
    [[nodiscard]] StickValue gyroStick() const { return m_gyroStick; }
    [[nodiscard]] const LayoutStore &store() const { return m_store; }

    // Held weakly: a sink that goes away is simply not called any more.
    void setSink(GamepadSink *sink) { m_sink = sink; }

    // ---- Canvas and editor ---------------------------------------------------------------------
    Q_INVOKABLE void updateCanvasSize(QSizeF size);
    Q_INVOKABLE void beginEditing();
    // Saves and closes the editor. When the save fails the editor stays open with every edit.
    Q_INVOKABLE bool commitEditing();
    Q_INVOKABLE void cancelEditing();
    void moveElement(const QUuid &id, QPointF point);
    void resizeElement(const QUuid &id, double scale);
    void addElement(ControlKind kind);
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void resetToDefault();
    // The editor's bindings to the layout's own settings; like every edit they stay in memory
    // until Done saves them.
    void setLayoutOpacity(double opacity);
    void setFloatingSticks(bool on);
    void setGyroSettings(const GyroSettings &settings);
    // Writes the layout's file and names it the last profile. On failure nothing but the error
    // changes: the last profile, the default-layout flag and the names stay as they were.
    Q_INVOKABLE bool saveLayout();

    // ---- Profiles ------------------------------------------------------------------------------
    // False when the profile's file could not be read; `profileError` then says so.
    Q_INVOKABLE bool switchProfile(const QString &name);
    // Saves the layout under a new (trimmed) name; false when the name is blank or the save failed.
    Q_INVOKABLE bool saveProfile(const QString &name);
    Q_INVOKABLE void deleteProfile();

    // ---- Touches and motion --------------------------------------------------------------------
    void touchBegan(TouchID touch, QPointF location);
    void touchMoved(TouchID touch, QPointF location);
    void touchEnded(TouchID touch);
    Q_INVOKABLE void releaseAllTouches();
    Q_INVOKABLE void setGyroRunning(bool running);
    [[nodiscard]] bool isGyroRunning() const;

signals:
    void layoutChanged();
    void inputChanged();
    void profileNamesChanged();
    void editingChanged();
    void selectedIDChanged();
    void snapToGridChanged();
    void canvasSizeChanged();
    void trackpadEnabledChanged();
    void saveErrorChanged();
    void profileErrorChanged();
    // A save failed; `message` is the sentence shown to the user.
    void saveFailed(const QString &message);

private:
    [[nodiscard]] QUuid selectedIDValue() const { return m_selectedID.value_or(QUuid()); }
    void setSelectedIDValue(const QUuid &id) { setSelectedID(id.isNull() ? std::nullopt : std::optional(id)); }

    void setLayout(ControllerLayout layout);
    void setEditing(bool editing);
    void setSaveError(const QString &error);
    void setProfileError(const QString &error);
    void endEditing();
    void refreshProfileNames();

    template <typename Update>
    void updateInput(Update &&update);
    void publishState();
    void dispatchTrackpadEvents(const std::vector<TrackpadEvent> &events);
    void handleMotion(const MotionReading &reading);
    [[nodiscard]] bool isGyroActive() const;
    [[nodiscard]] double now() const;

    Environment m_env;
    LayoutStore m_store;

    ControllerLayout m_layout;
    TouchInputProcessor<TouchID> m_input;
    QStringList m_profileNames;
    bool m_isEditing = false;
    std::optional<QUuid> m_selectedID;
    bool m_snapToGrid = true;
    QSizeF m_canvasSize{0, 0};
    bool m_isTrackpadEnabled = true;
    QString m_saveError;
    QString m_profileError;

    QPointer<GamepadSink> m_sink;
    std::optional<ControllerLayout> m_layoutBeforeEditing;
    bool m_isUnsavedDefault = true;
    GamepadState m_lastSentState;
    TrackpadGestures<TouchID> m_trackpad;
    QSet<TouchID> m_trackpadTouches;
    QPointF m_pointerRemainder;
    double m_scrollRemainder = 0;
    std::optional<double> m_lastMotionTimestamp;
    StickValue m_gyroStick;
    GyroFrame m_gyroFrame;
    GyroSmoother m_gyroSmoother;
};

} // namespace veltrana
