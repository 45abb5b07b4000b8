/*
 * Keeps a black rectangle and a picture quad in the scene graph and feeds the quad with decoded
 * pictures. show() uploads the planes, sets the colour values, attaches the quad if needed and
 * refits it when the picture size changes; layout() does the fitting and remembers the bounds for
 * later pictures. The quad starts out detached and moves between the child list and a unique
 * pointer, so it has one owner at a time.
 */
#include "VeltranaPhone/ui/stream/VideoSceneNode.h"

#include "VeltranaPhone/ui/stream/VideoColorMatrix.h"

#include <QQuickWindow>
#include <QSGGeometry>

namespace veltrana {

VideoSceneNode::VideoSceneNode(QQuickWindow *window)
    : m_background(window->createRectangleNode()), m_picture(new QSGGeometryNode),
      m_detachedPicture(m_picture), m_material(new VideoFrameMaterial)
{
    m_background->setColor(Qt::black);
    appendChildNode(m_background);
    auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4);
    geometry->setDrawingMode(QSGGeometry::DrawTriangleStrip);
    m_picture->setGeometry(geometry);
    m_picture->setFlag(QSGNode::OwnsGeometry);
    m_picture->setMaterial(m_material);
    m_picture->setFlag(QSGNode::OwnsMaterial);
    setFlag(QSGNode::OwnedByParent);
}

bool VideoSceneNode::show(const VideoSampleBuffer &sample, QQuickWindow *window)
{
    const VideoPixelBuffer &buffer = *sample.pixelBuffer;
    // Upload comes first, so a refused picture leaves the colour values, the held buffer and the
    // node tree as they were.
    if (!m_material->textures.upload(buffer, window))
        return false;
    const VideoColorConversion conversion = VideoColorConversion::of(sample.formatDescription, buffer.bitDepth());
    m_material->colorMatrix = conversion.matrix4x4();
    // 16-bit texels hold a 10-bit code shifted up by 6 (P010: v16 = code × 64 / 65535), or in
    // the low bits as a decoder's planar picture keeps it (v16 = code / 65535).
    if (buffer.bitDepth() <= 8)
        m_material->sampleScale = 1.0f;
    else
        m_material->sampleScale = buffer.samplesInLowBits() ? float(65535.0 / 1023.0) : float(65535.0 / (64.0 * 1023.0));
    m_material->threePlanes = buffer.planeCount() == 3;
    m_picture->markDirty(QSGNode::DirtyMaterial);
    // Must be worked out before m_shown is replaced. After clearPicture() it is true even for the
    // same size, which catches up with bounds that changed while no picture was shown.
    const bool sizeChanged = !m_shown || m_shown->width() != buffer.width() || m_shown->height() != buffer.height();
    m_shown = sample.pixelBuffer;
    if (m_detachedPicture)
        appendChildNode(m_detachedPicture.release());
    if (sizeChanged)
        layout(m_bounds);
    return true;
}

void VideoSceneNode::clearPicture()
{
    m_shown.reset();
    if (!m_detachedPicture) {
        // Removing a child does not delete it, so the unique pointer takes over its ownership.
        removeChildNode(m_picture);
        m_detachedPicture.reset(m_picture);
    }
}

void VideoSceneNode::layout(const QRectF &bounds)
{
    m_bounds = bounds;
    m_background->setRect(bounds);
    if (!m_shown)
        return;
    // The spare space is split evenly: 1920x1080 in a 1000x1000 area at the origin becomes
    // 1000x562.5, placed at y = 500 - 281.25 = 218.75.
    QSizeF fitted(m_shown->width(), m_shown->height());
    fitted.scale(bounds.size(), Qt::KeepAspectRatio);
    const QRectF target(bounds.center().x() - fitted.width() / 2, bounds.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    QSGGeometry::updateTexturedRectGeometry(m_picture->geometry(), target, QRectF(0, 0, 1, 1));
    m_picture->markDirty(QSGNode::DirtyGeometry);
}

} // namespace veltrana
