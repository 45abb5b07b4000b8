/*
 * Creates the advert player the first time it is asked for, and passes on changes of the
 * controller's microphone request and of the automatic server.
 */
#include "VeltranaPhone/ui/stream/screen/StreamScreenLayers.h"

namespace veltrana {

RequiredHooks StreamScreenLayers::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("StreamScreenLayers::Parts"));
    hooks("controller", controller).include(touchControls.requiredHooks());
    return hooks;
}

// m_controller is declared first, so its initialiser checks the hooks while parts is still whole;
// the moves below would empty what requiredHooks() reads.
StreamScreenLayers::StreamScreenLayers(Parts parts, QObject *parent)
    : QObject(parent)
    // Checked before anything is made of them.
    , m_controller((parts.requiredHooks().check(), parts.controller))
    , m_makeAdvertMedia(std::move(parts.makeAdvertMedia))
    , m_touchControls(std::move(parts.touchControls))
{
    connect(m_controller, &GFNStreamController::microphoneEnabledForConnectionChanged, this,
            &StreamScreenLayers::microphoneEnabledChanged);
}

StreamScreenLayers::~StreamScreenLayers() = default;

QueueAdPlayerModel *StreamScreenLayers::advert()
{
    if (!m_advert) {
        std::unique_ptr<AdMediaBackend> media = m_makeAdvertMedia ? m_makeAdvertMedia() : nullptr;
        if (!media)
            media = std::make_unique<QtAdMediaBackend>();
        m_advert = std::make_unique<QueueAdPlayerModel>(std::move(media));
        // Emitted before the caller gets the player, so a listener can connect before the first
        // advert is set and miss none of its reports.
        Q_EMIT advertMade(m_advert.get());
    }
    return m_advert.get();
}

bool StreamScreenLayers::microphoneEnabled() const
{
    return m_controller && m_controller->microphoneEnabledForConnection();
}

void StreamScreenLayers::setAutomaticServerId(const QString &serverId)
{
    if (m_automaticServerId == serverId)
        return;
    m_automaticServerId = serverId;
    Q_EMIT automaticServerIdChanged();
}

} // namespace veltrana
