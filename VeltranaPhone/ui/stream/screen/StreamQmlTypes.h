#pragma once

#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QtQml/qqmlregistration.h>

namespace veltrana {

// The video surface as the stream screen's QML places it.
struct VideoSurfaceViewForeign
{
    Q_GADGET
    QML_FOREIGN(veltrana::VideoSurfaceView)
    QML_NAMED_ELEMENT(VideoSurfaceView)
};

} // namespace veltrana
