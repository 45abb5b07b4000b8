/*
 * Draws the presenter's newest picture as a scene-graph node. The presenter asks for updates from
 * any thread, and Qt then calls updatePaintNode() on the render thread, which takes the waiting
 * clear and picture, uploads the picture and lays out the node.
 */
#include "VeltranaPhone/ui/stream/VideoDisplayItem.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/VideoFrameStatistics.h"
#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"
#include "VeltranaPhone/ui/stream/VideoSceneNode.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace veltrana {

VideoDisplayItem::VideoDisplayItem(QQuickItem *parent)
    : QQuickItem(parent), m_presenter(std::make_shared<SceneGraphVideoPresenter>(this))
{
    // Without this flag Qt never calls updatePaintNode().
    setFlag(ItemHasContents, true);
}

VideoDisplayItem::~VideoDisplayItem()
{
    // The presenter is shared and may outlive the item, so it has to forget its pointer here.
    m_presenter->detach();
}

QSGNode *VideoDisplayItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *window = this->window();
    auto *node = static_cast<VideoSceneNode *>(oldNode);
    const auto api = window->rendererInterface()->graphicsApi();
    // The waiting picture is still taken on other backends; otherwise the presenter would never
    // report itself ready again.
    if (api != QSGRendererInterface::OpenGL) {
        if (!m_warnedAboutBackend) {
            m_warnedAboutBackend = true;
            qCWarning(lcVideo, "[VideoDisplayItem] Video needs the OpenGL scene graph; this one draws none");
        }
        (void)m_presenter->takeForScene(VideoPipelineDiagnostics::systemUptimeNanoseconds());
        return oldNode;
    }
    if (!node)
        node = new VideoSceneNode(window);
    SceneGraphVideoPresenter::SceneUpdate update =
        m_presenter->takeForScene(VideoPipelineDiagnostics::systemUptimeNanoseconds());
    // Cleared before showing, so a picture queued after the flush stays visible.
    if (update.clear)
        node->clearPicture();
    if (update.sample) {
        if (!node->show(*update.sample, window)) {
            m_presenter->reportDisplayFailure();
        } else {
            VideoFrameStatistics::recordShown(VideoPipelineDiagnostics::systemUptimeNanoseconds());
            if (m_onPictureUploaded)
                m_onPictureUploaded();
        }
    }
    // Done even without a new picture, since the item's size may have changed.
    node->layout(boundingRect());
    return node;
}

} // namespace veltrana
