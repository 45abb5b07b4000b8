/*
 * Holds the current layout and turns touches and motion readings into pad state and mouse actions
 * for a sink. A new touch is offered to the control processor first and, if it lands on no
 * control, to the trackpad gestures, which then own it until it ends or all touches are released.
 * Pad state leaves through publishState, which merges in the gyro stick and skips repeats; pointer
 * motion from trackpad and gyro goes through dispatchTrackpadEvents and shares its remainder.
 * Edits build a changed copy and hand it to setLayout, and nothing reaches the disk until a save.
 */
#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"

#include "VeltranaPhone/VirtualControllerKit/NameOrder.h"
#include "VeltranaPhone/coordination/ObservedAssignment.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/platform/PreferencesStore.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>

namespace veltrana {

Q_LOGGING_CATEGORY(lcVirtualController, "com.brenhallow.Veltrana2.VirtualController")

namespace {

// "trackpadEnabled" holds a JSON Boolean; absent or anything else reads as on.
bool storedTrackpadEnabled(const PreferencesStore &preferences)
{
    const auto bytes = preferences.bytes(controllerkeys::trackpadEnabled);
    if (!bytes)
        return true;
    // A QJsonDocument needs an array or object at the top, so the bare value is wrapped: "true" is
    // parsed as "[true]". The size check turns down text such as "true,false", which the brackets
    // would make valid.
    const QJsonDocument document = QJsonDocument::fromJson("[" + *bytes + "]");
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isBool())
        return true;
    return document.array().at(0).toBool();
}

// Whole units toward zero; the fraction, with its sign, stays behind.
double takeWhole(double &remainder)
{
    // −2.75 returns −2 and leaves −0.75, so slow motion adds up over several events instead of
    // being lost to rounding.
    const double whole = std::trunc(remainder);
    remainder -= whole;
    return whole;
}

int clampedInt(double v)
{
    // Converting a double outside the range of int is undefined, hence the clamp first. A NaN
    // would pass through it, so callers have to filter those out beforehand.
    return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

std::optional<QString> ControllerModel::standardLayoutsDirectory()
{
    const auto support = FileLocations::standard().applicationSupport;
    if (!support)
        return std::nullopt;
    return QDir(*support).filePath(QStringLiteral("Layouts"));
}

// The store is built from m_env, not from the parameter, which has been moved from by then; m_env
// must therefore stay declared before m_store.
ControllerModel::ControllerModel(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_store(m_env.layoutsDirectory)
{
    Q_ASSERT(m_env.preferences);
    if (!m_env.uptime) {
        // Gesture timing compares differences of these seconds, so the clock must not jump when
        // the wall time is set.
        m_env.uptime = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    m_isTrackpadEnabled = storedTrackpadEnabled(*m_env.preferences);

    bool loaded = false;
    if (const auto last = m_env.preferences->text(controllerkeys::lastProfile)) {
        try {
            // Assigned directly rather than through setLayout, as nobody can be connected to the
            // signals during construction.
            m_layout = m_store.load(*last);
            loaded = true;
        } catch (const Error &) {
            // A missing or broken last profile falls back to the default layout.
        }
    }
    // The canvas size is not known yet. The flag set below lets updateCanvasSize lay the default
    // out again once a real size arrives.
    if (!loaded)
        m_layout = ControllerLayout::defaultLayout(QSizeF(0, 0));
    m_isUnsavedDefault = !loaded;
    // Has to follow the choice of layout, because the current name is added to the list.
    refreshProfileNames();
}

ControllerModel::~ControllerModel()
{
    // Ends the readings along with the model; the source itself is not deleted here.
    if (m_env.motion && m_env.motion->isActive())
        m_env.motion->stop();
}

// ---- Observed state --------------------------------------------------------------------------

void ControllerModel::setLayout(ControllerLayout layout)
{
    if (assignIfChanged(m_layout, std::move(layout)))
        emit layoutChanged();
}

void ControllerModel::setEditing(bool editing)
{
    if (assignIfChanged(m_isEditing, editing))
        emit editingChanged();
}

void ControllerModel::setSelectedID(std::optional<QUuid> id)
{
    if (assignIfChanged(m_selectedID, id))
        emit selectedIDChanged();
}

void ControllerModel::setSnapToGrid(bool on)
{
    if (assignIfChanged(m_snapToGrid, on))
        emit snapToGridChanged();
}

void ControllerModel::setTrackpadEnabled(bool enabled)
{
    // Written even when the value is unchanged, so that an absent or unreadable entry is replaced
    // by an explicit one.
    m_env.preferences->setBytes(controllerkeys::trackpadEnabled, enabled ? "true" : "false");
    if (assignIfChanged(m_isTrackpadEnabled, enabled))
        emit trackpadEnabledChanged();
}

void ControllerModel::setSaveError(const QString &error)
{
    if (assignIfChanged(m_saveError, error))
        emit saveErrorChanged();
}

void ControllerModel::setProfileError(const QString &error)
{
    if (assignIfChanged(m_profileError, error))
        emit profileErrorChanged();
}

void ControllerModel::refreshProfileNames()
{
    QStringList names = m_store.list();
    // A layout that was never saved has no file and would be absent from its own list; for a saved
    // one the next line drops the repeat.
    names.append(m_layout.name);
    names.removeDuplicates();
    sortNamesForDisplay(names);
    if (assignIfChanged(m_profileNames, names))
        emit profileNamesChanged();
}

// ---- Canvas and editor -------------------------------------------------------------------------

void ControllerModel::updateCanvasSize(QSizeF size)
{
    if (assignIfChanged(m_canvasSize, size))
        emit canvasSizeChanged();
    // An unsaved default follows every size (first layout pass, rotation); a stored layout keeps
    // its positions.
    if (m_isUnsavedDefault && !m_isEditing)
        setLayout(ControllerLayout::defaultLayout(size));
}

void ControllerModel::beginEditing()
{
    // Done before editing starts so that no control stays pressed on the receiving side while the
    // layout is being changed.
    releaseAllTouches();
    m_layoutBeforeEditing = m_layout;
    setEditing(true);
}

void ControllerModel::endEditing()
{
    setEditing(false);
    setSelectedID(std::nullopt);
    m_layoutBeforeEditing.reset();
}

bool ControllerModel::commitEditing()
{
    // After a failed save the editor stays open and the copy from beginEditing is kept, so the
    // user can try again or still cancel.
    if (!saveLayout())
        return false;
    endEditing();
    return true;
}

void ControllerModel::cancelEditing()
{
    // Must come before endEditing, which discards the copy.
    if (m_layoutBeforeEditing)
        setLayout(*m_layoutBeforeEditing);
    endEditing();
}

void ControllerModel::moveElement(const QUuid &id, QPointF point)
{
    // Working on a copy lets setLayout compare old with new, so an edit that changes nothing emits
    // no signal.
    ControllerLayout changed = m_layout;
    changed.moveElement(id, point, m_canvasSize, m_snapToGrid ? std::optional(editorGrid) : std::nullopt);
    setLayout(std::move(changed));
}

void ControllerModel::resizeElement(const QUuid &id, double scale)
{
    ControllerLayout changed = m_layout;
    changed.scaleElement(id, scale, m_canvasSize);
    setLayout(std::move(changed));
}

void ControllerModel::addElement(ControlKind kind)
{
    ControllerLayout changed = m_layout;
    // Kept as a separate element because the layout is moved away before the id is used.
    const ControlElement added = changed.addElement(kind);
    setLayout(std::move(changed));
    // Selected only after the layout is in place, so that whoever reacts to the selection finds
    // the element there.
    setSelectedID(added.id);
}

void ControllerModel::deleteSelected()
{
    if (!m_selectedID)
        return;
    ControllerLayout changed = m_layout;
    changed.removeElement(*m_selectedID);
    setLayout(std::move(changed));
    setSelectedID(std::nullopt);
}

void ControllerModel::resetToDefault()
{
    ControllerLayout fresh = ControllerLayout::defaultLayout(m_canvasSize);
    // The name is carried over so that a later save replaces the same profile instead of creating
    // one under the default's name.
    fresh.name = m_layout.name;
    setLayout(std::move(fresh));
    setSelectedID(std::nullopt);
}

void ControllerModel::setLayoutOpacity(double opacity)
{
    ControllerLayout changed = m_layout;
    changed.opacity = opacity;
    setLayout(std::move(changed));
}

void ControllerModel::setFloatingSticks(bool on)
{
    ControllerLayout changed = m_layout;
    changed.floatingSticks = on;
    setLayout(std::move(changed));
}

void ControllerModel::setGyroSettings(const GyroSettings &settings)
{
    ControllerLayout changed = m_layout;
    changed.setGyro(settings);
    setLayout(std::move(changed));
}

bool ControllerModel::saveLayout()
{
    try {
        m_store.save(m_layout);
    } catch (const Error &error) {
        // The user reads a sentence in their language; the path and the system's reason are for
        // the log, where a path (it holds the user's name) stays private.
        qCWarning(lcVirtualController).noquote() << "[VirtualController] Couldn't save layout" << m_layout.name << ":"
                                                 << logging::privateValue(error.text());
        const QString message = localizedString(QStringLiteral("controller_layout_save_failed"));
        setSaveError(message);
        // Sent for each failure, whereas saveErrorChanged stays silent when the same message is
        // set twice in a row.
        emit saveFailed(message);
        return false;
    }
    setSaveError({});
    m_isUnsavedDefault = false;
    // Recorded only after the file has been written, so a failed save leaves the preference on the
    // earlier profile.
    m_env.preferences->setText(controllerkeys::lastProfile, m_layout.name);
    refreshProfileNames();
    return true;
}

// ---- Profiles ----------------------------------------------------------------------------------

bool ControllerModel::switchProfile(const QString &name)
{
    // The current profile is not read again, so unsaved changes to it survive.
    if (name == m_layout.name)
        return true;
    try {
        // A load that throws does so before setLayout runs, which leaves the current layout as it
        // was.
        ControllerLayout loaded = m_store.load(name);
        setLayout(std::move(loaded));
    } catch (const Error &error) {
        qCWarning(lcVirtualController).noquote() << "[VirtualController] Couldn't open layout" << name << ":"
                                                 << logging::privateValue(error.text());
        setProfileError(localizedString(QStringLiteral("controller_layout_load_failed")));
        // It may have gone or changed since the names were listed.
        refreshProfileNames();
        return false;
    }
    setProfileError({});
    // The layout now comes from a file, so a new canvas size must no longer replace it with a
    // default.
    m_isUnsavedDefault = false;
    m_env.preferences->setText(controllerkeys::lastProfile, name);
    return true;
}

bool ControllerModel::saveProfile(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QString previous = m_layout.name;
    ControllerLayout renamed = m_layout;
    renamed.name = trimmed;
    // saveLayout takes the file name from the layout, so the rename has to come first. The old
    // file is not touched: saving "Race" as "Drift" writes Drift.json and leaves Race.json in
    // place.
    setLayout(std::move(renamed));
    if (saveLayout())
        return true;
    // The layout stays the profile it was, which "lastProfile" still names.
    ControllerLayout restored = m_layout;
    restored.name = previous;
    setLayout(std::move(restored));
    return false;
}

void ControllerModel::deleteProfile()
{
    try {
        // Throws for a layout that was never saved; a successor is chosen all the same.
        m_store.remove(m_layout.name);
    } catch (const Error &) {
    }
    bool loaded = false;
    // Only the first name in display order is tried; if it fails to load, the default layout takes
    // over.
    if (const QStringList names = m_store.list(); !names.isEmpty()) {
        try {
            setLayout(m_store.load(names.first()));
            loaded = true;
        } catch (const Error &) {
        }
    }
    if (!loaded)
        setLayout(ControllerLayout::defaultLayout(m_canvasSize));
    m_isUnsavedDefault = !loaded;
    // For a default layout this may name a profile without a file, in which case the constructor
    // falls back to the default again.
    m_env.preferences->setText(controllerkeys::lastProfile, m_layout.name);
    refreshProfileNames();
}

// ---- Touches and output ------------------------------------------------------------------------

double ControllerModel::now() const { return m_env.uptime(); }

template <typename Update>
void ControllerModel::updateInput(Update &&update)
{
    // Must be a copy: activeElements returns a reference to the set that the update replaces.
    const QSet<QUuid> before = m_input.activeElements();
    update();
    emit inputChanged();
    // A tap for each newly pressed control; releases never tap.
    const QSet<QUuid> &after = m_input.activeElements();
    // Compares elements, not fingers: sliding onto another button taps, while a second finger on a
    // control already held does not.
    const bool pressedNew = std::any_of(after.begin(), after.end(), [&](const QUuid &id) { return !before.contains(id); });
    if (pressedNew && m_env.haptics)
        m_env.haptics->impactOccurred();
}

void ControllerModel::touchBegan(TouchID touch, QPointF location)
{
    bool landed = false;
    updateInput([&] { landed = m_input.touchBegan(touch, m_layout, location, m_canvasSize); });
    if (landed) {
        publishState();
        return;
    }
    if (!m_isTrackpadEnabled)
        return; // not tracked: its moves and end reach a processor that does not know it
    // This set decides where the later events of the touch go.
    m_trackpadTouches.insert(touch);
    dispatchTrackpadEvents(m_trackpad.touchBegan(touch, location, now()));
}

void ControllerModel::touchMoved(TouchID touch, QPointF location)
{
    // The route was fixed at landing and the trackpad setting is not asked again, so a gesture
    // begun before it was turned off still runs to its end and releases a held drag button.
    if (m_trackpadTouches.contains(touch)) {
        dispatchTrackpadEvents(m_trackpad.touchMoved(touch, location, now()));
        return;
    }
    updateInput([&] { m_input.touchMoved(touch, m_layout, location, m_canvasSize); });
    publishState();
}

void ControllerModel::touchEnded(TouchID touch)
{
    if (m_trackpadTouches.remove(touch)) {
        dispatchTrackpadEvents(m_trackpad.touchEnded(touch, now()));
        return;
    }
    updateInput([&] { m_input.touchEnded(touch, m_layout, m_canvasSize); });
    publishState();
}

void ControllerModel::releaseAllTouches()
{
    updateInput([&] { m_input.reset(); });
    publishState();
    // Fingers still on the screen lose their route here; their later events go to the control
    // processor, which ignores keys it does not hold.
    m_trackpadTouches.clear();
    // Returns a release of the left button if a drag was under way, which has to be sent on or the
    // button would stay down.
    dispatchTrackpadEvents(m_trackpad.reset());
}

void ControllerModel::publishState()
{
    GamepadState state = m_input.state();
    // Merged into a copy, so the processor's own state holds nothing but what the fingers do.
    state.rightStick = gyroaiming::mergeStick(state.rightStick, m_gyroStick);
    if (state == m_lastSentState)
        return;
    // Kept without a sink too: a sink attached later gets the next change, not this state.
    m_lastSentState = state;
    if (m_sink)
        m_sink->sendState(state);
}

void ControllerModel::dispatchTrackpadEvents(const std::vector<TrackpadEvent> &events)
{
    for (const TrackpadEvent &event : events) {
        if (const auto *move = std::get_if<TrackpadMove>(&event)) {
            if (!std::isfinite(move->dx) || !std::isfinite(move->dy))
                continue; // would poison the remainder for good
            // Three moves of 0.4 bring the sum to 0.4, 0.8 and 1.2; the third sends 1 and about
            // 0.2 is carried on.
            double rx = m_pointerRemainder.x() + move->dx;
            double ry = m_pointerRemainder.y() + move->dy;
            const double wx = takeWhole(rx);
            const double wy = takeWhole(ry);
            m_pointerRemainder = QPointF(rx, ry);
            // Whole units are taken out even without a sink, so one attached later does not
            // receive a sudden jump.
            if ((wx != 0 || wy != 0) && m_sink)
                m_sink->movePointer(clampedInt(wx), clampedInt(wy));
        } else if (const auto *scroll = std::get_if<TrackpadScroll>(&event)) {
            if (!std::isfinite(scroll->delta))
                continue;
            m_scrollRemainder += scroll->delta;
            const double whole = takeWhole(m_scrollRemainder);
            if (whole != 0 && m_sink)
                m_sink->scrollWheel(clampedInt(whole));
        } else if (const auto *button = std::get_if<TrackpadButton>(&event)) {
            // Events go out in the order they were produced, which keeps the press of a tap ahead
            // of its release.
            if (m_sink)
                m_sink->setMouseButton(button->button, button->pressed);
        }
    }
}

// ---- Gyro --------------------------------------------------------------------------------------

bool ControllerModel::isGyroRunning() const { return m_env.motion && m_env.motion->isActive(); }

void ControllerModel::setGyroRunning(bool running)
{
    MotionSource *motion = m_env.motion;
    if (!motion)
        return;
    if (running) {
        if (motion->isActive() || !motion->isAvailable())
            return;
        // Without this, the first reading after a restart would count the whole pause as elapsed
        // time, up to the step limit.
        m_lastMotionTimestamp.reset();
        m_gyroFrame.reset();
        m_gyroSmoother.reset();
        // The callback can outlive the model; the guarded pointer turns null when the model is
        // destroyed, and the reading is then dropped.
        QPointer<ControllerModel> self(this);
        motion->start(std::chrono::microseconds(std::lround(motionInterval * 1e6)),
                      [self](const std::optional<MotionReading> &reading) {
                          if (reading && self)
                              self->handleMotion(*reading);
                      });
        return;
    }
    if (!motion->isActive())
        return;
    motion->stop();
    // The last deflection would otherwise stay merged into the right stick after the readings
    // stop.
    m_gyroStick = StickValue::zero();
    publishState();
}

bool ControllerModel::isGyroActive() const
{
    // Without stored settings no activation condition applies, so the gyro counts as active.
    if (!m_layout.gyroSettings)
        return true;
    switch (m_layout.gyroSettings->activation) {
    case GyroActivation::always:
        return true;
    case GyroActivation::whileAiming:
        // Any non-zero value counts; a touched trigger reports 255.
        return m_input.state().leftTrigger != 0;
    case GyroActivation::whileTouchingRightStick:
        // A layout may hold several right sticks, and touching one of them is enough.
        return std::any_of(m_layout.elements.begin(), m_layout.elements.end(), [&](const ControlElement &e) {
            return e.kind.isStick(Side::right) && m_input.activeElements().contains(e.id);
        });
    }
    return true;
}

void ControllerModel::handleMotion(const MotionReading &reading)
{
    // Sensors may report anything; a NaN would stick in the frame, the smoother and the remainder.
    const auto finite = [](const double (&v)[3]) { return std::all_of(std::begin(v), std::end(v), [](double c) { return std::isfinite(c); }); };
    if (!std::isfinite(reading.timestamp) || !finite(reading.rotationRate) || !finite(reading.gravity))
        return;
    double dt = 0;
    if (m_lastMotionTimestamp)
        dt = std::clamp(reading.timestamp - *m_lastMotionTimestamp, 0.0, maxMotionStep);
    // Updated even while the gyro is inactive, so the idle time is not counted when it becomes
    // active again.
    m_lastMotionTimestamp = reading.timestamp;

    const GyroSettings settings = m_layout.gyro();
    const MotionVector rate{reading.rotationRate[0], reading.rotationRate[1], reading.rotationRate[2]};
    const MotionVector gravity{reading.gravity[0], reading.gravity[1], reading.gravity[2]};
    // Runs whatever the mode, so the frame keeps following the device.
    const auto [yaw, pitch] = gyroaiming::rates(rate, gravity, m_gyroFrame);

    if (settings.mode != GyroOutputMode::off && isGyroActive()) {
        const auto [smoothYaw, smoothPitch] = m_gyroSmoother.smooth(yaw, pitch);
        if (settings.mode == GyroOutputMode::mouse) {
            // A pointer move is a distance and needs the elapsed time; the stick deflection below
            // is worked out from the rates alone.
            const auto [dx, dy] = gyroaiming::mouseDelta(settings, smoothYaw, smoothPitch, dt);
            dispatchTrackpadEvents({TrackpadMove{dx, dy}});
        } else {
            m_gyroStick = gyroaiming::stickDeflection(settings, smoothYaw, smoothPitch);
            publishState();
        }
        return;
    }
    // Drops the smoothing history so that the next activation does not start from old motion.
    m_gyroSmoother.reset();
    // Centres the stick once on leaving the active state; later readings find it at zero and send
    // nothing.
    if (m_gyroStick != StickValue::zero()) {
        m_gyroStick = StickValue::zero();
        publishState();
    }
}

} // namespace veltrana
