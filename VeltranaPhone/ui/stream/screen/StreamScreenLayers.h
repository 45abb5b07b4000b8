#pragma once

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/ui/stream/overlay/AdMediaBackend.h"
#include "VeltranaPhone/ui/stream/overlay/QueueAdPlayerModel.h"
#include "VeltranaPhone/ui/stream/overlay/TouchControlsFactory.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace veltrana {

// The live objects of one stream that the layers of its screen show: the stream controller for
// the statistics and the touch controls, the microphone request of the connection, the server
// that automatic routing chose, the player of the queue's advert and what the touch controls are
// made of. Made with the stream and gone with it. Main thread.
class StreamScreenLayers : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the stream it shows")
    Q_PROPERTY(veltrana::GFNStreamController *controller READ controller CONSTANT)
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled NOTIFY microphoneEnabledChanged)
    Q_PROPERTY(QString automaticServerId READ automaticServerId NOTIFY automaticServerIdChanged)
    Q_PROPERTY(veltrana::QueueAdPlayerModel *advert READ advert CONSTANT)
    Q_PROPERTY(veltrana::TouchControlsFactory *touchControls READ touchControls CONSTANT)

public:
    struct Parts
    {
        GFNStreamController *controller = nullptr; // required
        // The advert's media player, made when a queue first shows an advert. Optional: Qt
        // Multimedia with the system's TLS trust when unset, enough for a service whose advert
        // clips the system trusts.
        std::function<std::unique_ptr<AdMediaBackend>()> makeAdvertMedia;
        TouchControlsFactory::Parts touchControls;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a required hook.
    explicit StreamScreenLayers(Parts parts, QObject *parent = nullptr);
    ~StreamScreenLayers() override;

    [[nodiscard]] GFNStreamController *controller() const { return m_controller; }
    [[nodiscard]] bool microphoneEnabled() const;
    [[nodiscard]] QString automaticServerId() const { return m_automaticServerId; }
    void setAutomaticServerId(const QString &serverId);
    // Made on first use: most streams never queue behind an advert.
    [[nodiscard]] QueueAdPlayerModel *advert();
    [[nodiscard]] bool hasAdvert() const { return m_advert != nullptr; }
    [[nodiscard]] TouchControlsFactory *touchControls() { return &m_touchControls; }

Q_SIGNALS:
    void microphoneEnabledChanged();
    void automaticServerIdChanged();
    void advertMade(veltrana::QueueAdPlayerModel *player);

private:
    QPointer<GFNStreamController> m_controller;
    QString m_automaticServerId;
    std::function<std::unique_ptr<AdMediaBackend>()> m_makeAdvertMedia;
    std::unique_ptr<QueueAdPlayerModel> m_advert;
    TouchControlsFactory m_touchControls;
};

} // namespace veltrana
