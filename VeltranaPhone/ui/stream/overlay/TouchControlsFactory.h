#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/ui/stream/overlay/ControllerPresence.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace veltrana {

class ControllerModel;
class ImpactFeedback;
class MotionSource;
class PreferencesStore;

// What one stream's touch-controls layer is made of each time it shows: a fresh on-screen
// controller model (which loads the last saved layout) and the stream's one view of the
// attached game controllers. Main thread.
class TouchControlsFactory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the stream screen for its stream")

public:
    // `preferences`, `motion` and `haptics` are required.
    struct Parts
    {
        std::shared_ptr<PreferencesStore> preferences; // the last profile and the trackpad switch
        // The application data's "Layouts" folder when empty.
        QString layoutsDirectory;
        // Made on first use. Optional: SDL's device list when unset, which is the app's; a test
        // gives a fake here.
        std::function<std::shared_ptr<ControllerPresence>()> makePresence;
        // The gyro aiming's motion and the taps of a pressed control.
        std::shared_ptr<MotionSource> motion;
        std::shared_ptr<ImpactFeedback> haptics;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a required hook.
    explicit TouchControlsFactory(Parts parts, QObject *parent = nullptr);
    ~TouchControlsFactory() override;

    [[nodiscard]] std::unique_ptr<ControllerModel> makeControllerModel() const;
    [[nodiscard]] std::shared_ptr<ControllerPresence> presence();
    [[nodiscard]] const Parts &parts() const { return m_parts; }

private:
    Parts m_parts;
    std::shared_ptr<ControllerPresence> m_presence;
};

} // namespace veltrana
