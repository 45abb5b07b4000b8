#pragma once

#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"

#include <functional>
#include <memory>

namespace veltrana::xbox {

// The application's one stream controller kept between screens, so a session that can still be
// resumed, or still has to be deleted, outlives the screen that started it. Main thread.
struct XboxCloudStreamControllerRetention
{
    std::function<std::shared_ptr<XboxCloudStreamController>(const XboxCloudAuthorizedAccount &)> retainedController;
    std::function<void(std::shared_ptr<XboxCloudStreamController>, const XboxCloudAuthorizedAccount &)> retainController;
    std::function<void(const XboxCloudStreamController *)> releaseController;
};

} // namespace veltrana::xbox
