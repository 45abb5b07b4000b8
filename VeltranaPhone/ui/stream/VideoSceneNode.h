#pragma once

#include "VeltranaPhone/media/VideoFramePresenter.h"
#include "VeltranaPhone/ui/stream/VideoFrameMaterial.h"

#include <QSGGeometryNode>
#include <QSGRectangleNode>

#include <memory>

class QQuickWindow;

namespace veltrana {

// Black behind, the picture aspect-fitted in front. Keeps the shown picture's buffer until the
// next one is shown, so the decoder never reuses memory that is still on screen.
class VideoSceneNode final : public QSGNode
{
public:
    explicit VideoSceneNode(QQuickWindow *window);

    // False when the GPU could not take the picture.
    bool show(const VideoSampleBuffer &sample, QQuickWindow *window);
    void clearPicture();
    void layout(const QRectF &bounds);
    [[nodiscard]] bool hasPicture() const { return m_shown != nullptr; }

private:
    QSGRectangleNode *m_background; // owned by this node as a child
    QSGGeometryNode *m_picture;     // a child while a picture shows; else held by m_detachedPicture
    std::unique_ptr<QSGGeometryNode> m_detachedPicture;
    VideoFrameMaterial *m_material; // owned by m_picture
    PixelBufferRef m_shown;
    QRectF m_bounds;
};

} // namespace veltrana
