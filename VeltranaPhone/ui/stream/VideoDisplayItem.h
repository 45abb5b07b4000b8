#pragma once

#include "VeltranaPhone/ui/stream/SceneGraphVideoPresenter.h"

#include <QQuickItem>

#include <functional>
#include <memory>

namespace veltrana {

// The video layer: a scene-graph item that shows the newest picture its presenter was given,
// converted on the GPU. Needs the OpenGL scene graph backend; on any other it stays black.
class VideoDisplayItem : public QQuickItem
{
    Q_OBJECT

public:
    explicit VideoDisplayItem(QQuickItem *parent = nullptr);
    ~VideoDisplayItem() override;

    // What the frame renderer enqueues into.
    [[nodiscard]] std::shared_ptr<SceneGraphVideoPresenter> presenter() const { return m_presenter; }

    // Runs on the scene graph's render thread once a picture's textures are filled, for latency
    // measurements; set it before the item is shown.
    void setOnPictureUploaded(std::function<void()> observer) { m_onPictureUploaded = std::move(observer); }

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    std::shared_ptr<SceneGraphVideoPresenter> m_presenter;
    bool m_warnedAboutBackend = false;
    std::function<void()> m_onPictureUploaded;
};

} // namespace veltrana
