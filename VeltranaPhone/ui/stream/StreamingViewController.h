#pragma once

#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QObject>

#include <memory>

namespace veltrana {

// The stream screen's controller of the video surface. Its one flag says whether game-controller
// input also drives the interface: off while the overlay is hidden, so the pad plays only the game.
class StreamingViewController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool controllerUserInteractionEnabled READ controllerUserInteractionEnabled WRITE
                   setControllerUserInteractionEnabled NOTIFY controllerUserInteractionEnabledChanged)

public:
    explicit StreamingViewController(QObject *parent = nullptr);
    ~StreamingViewController() override;

    // Made with the controller; the stream screen places it in its scene.
    [[nodiscard]] VideoSurfaceView *videoSurface() const { return m_videoSurface.get(); }

    [[nodiscard]] bool controllerUserInteractionEnabled() const { return m_controllerUserInteractionEnabled; }
    void setControllerUserInteractionEnabled(bool enabled);

signals:
    void controllerUserInteractionEnabledChanged();

private:
    std::unique_ptr<VideoSurfaceView> m_videoSurface;
    bool m_controllerUserInteractionEnabled = false;
};

} // namespace veltrana
