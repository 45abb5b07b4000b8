#include "VeltranaPhone/ui/stream/StreamingViewController.h"

namespace veltrana {

StreamingViewController::StreamingViewController(QObject *parent)
    : QObject(parent), m_videoSurface(std::make_unique<VideoSurfaceView>())
{
}

StreamingViewController::~StreamingViewController()
{
    // A scene may have taken the surface as a child; the controller stays its only owner.
    if (m_videoSurface)
        m_videoSurface->setParentItem(nullptr);
}

void StreamingViewController::setControllerUserInteractionEnabled(bool enabled)
{
    if (m_controllerUserInteractionEnabled == enabled)
        return;
    m_controllerUserInteractionEnabled = enabled;
    emit controllerUserInteractionEnabledChanged();
}

} // namespace veltrana
