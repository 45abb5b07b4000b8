/*
 * Builds what a stream's touch-controls layer needs from one set of parts. Each
 * makeControllerModel() call hands the caller a new model that borrows the shared preferences,
 * motion and haptics by pointer, while presence() creates its object once and returns the same one
 * afterwards.
 */
#include "VeltranaPhone/ui/stream/overlay/TouchControlsFactory.h"

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/platform/PreferencesStore.h"

namespace veltrana {

RequiredHooks TouchControlsFactory::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("TouchControlsFactory::Parts"));
    hooks("preferences", preferences)("motion", motion)("haptics", haptics);
    return hooks;
}

TouchControlsFactory::TouchControlsFactory(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    // The check reads the member because `parts` has already been moved from here.
    m_parts.requiredHooks().check();
}

TouchControlsFactory::~TouchControlsFactory() = default;

std::unique_ptr<ControllerModel> TouchControlsFactory::makeControllerModel() const
{
    ControllerModel::Environment environment;
    environment.preferences = m_parts.preferences.get();
    // Shared by the models of one stream, each made as the layer shows again; they outlive every
    // model, which stops its motion when it goes.
    environment.motion = m_parts.motion.get();
    environment.haptics = m_parts.haptics.get();
    // A configured folder wins over the standard one. When neither is available the model gets an
    // empty string.
    environment.layoutsDirectory = m_parts.layoutsDirectory.isEmpty()
        ? ControllerModel::standardLayoutsDirectory().value_or(QString())
        : m_parts.layoutsDirectory;
    return std::make_unique<ControllerModel>(std::move(environment));
}

std::shared_ptr<ControllerPresence> TouchControlsFactory::presence()
{
    if (!m_presence)
        m_presence = m_parts.makePresence ? m_parts.makePresence() : std::make_shared<SDLControllerPresence>();
    return m_presence;
}

} // namespace veltrana
