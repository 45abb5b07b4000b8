#pragma once

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/ui/stream/overlay/ControllerPresence.h"
#include "VeltranaPhone/ui/stream/overlay/TouchControlsFactory.h"
#include "VeltranaPhone/ui/stream/overlay/TouchGamepadBridge.h"
#include "VeltranaPhone/ui/stream/overlay/TouchUse.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace veltrana {



// The on-screen controller as the touch controls drive it. The virtual controller's model
// stands behind it; a layer without one shows only the tool bar.
class TouchPadController
{
public:
    virtual ~TouchPadController() = default;
    // Held weakly: the touch controls keep the bridge alive.
    virtual void setSink(std::weak_ptr<TouchPadSink> sink) = 0;
    virtual void releaseAllTouches() = 0;
    virtual void beginEditing() = 0;
    [[nodiscard]] virtual bool isEditing() const = 0;
};

// The layer over the playing stream: decides whether the touch controls show (only where touch
// is used and no physical controller is attached, unless the user chose otherwise), runs the four-button bar and attaches
// the virtual pad to the stream while the controls show. Made anew each time the layer shows.
class StreamTouchControlsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrana::GFNStreamController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(veltrana::ControllerModel *controllerModel READ controllerModel WRITE setControllerModel NOTIFY controllerChanged)
    // The stream's parts: set before the layer appears, it gives the layer a controller model of
    // its own and the stream's controller presence.
    Q_PROPERTY(veltrana::TouchControlsFactory *factory READ factory WRITE setFactory NOTIFY controllerChanged)
    Q_PROPERTY(bool touchControlsVisible READ touchControlsVisible NOTIFY visibilityChanged)
    Q_PROPERTY(bool hasPhysicalController READ hasPhysicalController NOTIFY visibilityChanged)
    Q_PROPERTY(bool keyboardActive READ keyboardActive WRITE setKeyboardActive NOTIFY keyboardActiveChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(QString keyboardLabel READ keyboardLabel NOTIFY keyboardActiveChanged)
    Q_PROPERTY(QString keyboardIcon READ keyboardIcon NOTIFY keyboardActiveChanged)
    Q_PROPERTY(QString visibilityLabel READ visibilityLabel NOTIFY visibilityChanged)
    Q_PROPERTY(QString visibilityIcon READ visibilityIcon NOTIFY visibilityChanged)

public:
    explicit StreamTouchControlsModel(QObject *parent = nullptr);
    ~StreamTouchControlsModel() override;

    // Injection for the app and tests; QML sets only the controller.
    void setPresence(std::shared_ptr<ControllerPresence> presence);
    void setTarget(std::shared_ptr<StreamPadTarget> target);
    void setPad(std::shared_ptr<TouchPadController> pad);
    // Whether the player uses touch here; the application's own unless a test gives one.
    void setTouchUse(TouchUse *touch);

    [[nodiscard]] GFNStreamController *controller() const { return m_controller; }
    void setController(GFNStreamController *controller);
    // The virtual controller the layer shows; set before the layer appears.
    [[nodiscard]] ControllerModel *controllerModel() const { return m_controllerModel; }
    void setControllerModel(ControllerModel *model);
    [[nodiscard]] TouchControlsFactory *factory() const { return m_factory; }
    void setFactory(TouchControlsFactory *factory);

    [[nodiscard]] bool touchControlsVisible() const;
    [[nodiscard]] bool hasPhysicalController() const { return m_hasPhysicalController; }
    [[nodiscard]] std::optional<bool> touchControlsOverride() const { return m_override; }
    [[nodiscard]] bool keyboardActive() const { return m_keyboardActive; }
    void setKeyboardActive(bool active);
    [[nodiscard]] bool editing() const { return m_pad && m_pad->isEditing(); }
    [[nodiscard]] QString keyboardLabel() const;
    [[nodiscard]] QString keyboardIcon() const;
    [[nodiscard]] QString visibilityLabel() const;
    [[nodiscard]] QString visibilityIcon() const;
    [[nodiscard]] std::shared_ptr<TouchPadSink> bridge() const { return m_bridge; }

    // The layer came on screen / went away.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // The four buttons of the bar.
    Q_INVOKABLE void pause();
    Q_INVOKABLE void toggleKeyboard();
    Q_INVOKABLE void toggleTouchControls();
    Q_INVOKABLE void editControls();

Q_SIGNALS:
    void controllerChanged();
    void visibilityChanged();
    void keyboardActiveChanged();
    void editingChanged();
    // The stream screen opens its pause menu, as for a controller's menu press.
    void pauseRequested();

private:
    void refreshPhysicalController();
    void refreshTouchUse();
    // One of what decides the default visibility changed: the layer follows unless the user chose.
    void changeInput(bool &input, bool value);
    void applyVisibility(bool visible);
    void attachNeutralPad();

    QPointer<GFNStreamController> m_controller;
    QPointer<ControllerModel> m_controllerModel;
    QPointer<TouchControlsFactory> m_factory;
    // The model the factory made for this layer; it goes with the layer.
    std::unique_ptr<ControllerModel> m_ownedControllerModel;
    std::shared_ptr<ControllerPresence> m_presence;
    std::shared_ptr<StreamPadTarget> m_target;
    std::shared_ptr<TouchPadController> m_pad;
    std::shared_ptr<TouchGamepadBridge> m_bridge;
    bool m_appeared = false;
    bool m_hasPhysicalController = false;
    QPointer<TouchUse> m_touch;
    bool m_touchInUse = false;
    std::optional<bool> m_override;
    bool m_keyboardActive = false;
};

} // namespace veltrana
