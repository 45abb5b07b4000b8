#pragma once

#include <qcoro/qcorotask.h>

namespace veltrana {

// A service's mode object, told when its service's mode is being left. Main thread; never fails.
class CloudGamingProviderModeLifecycle
{
public:
    virtual ~CloudGamingProviderModeLifecycle() = default;

    virtual QCoro::Task<> deactivateProviderMode() = 0;
};

} // namespace veltrana
