#pragma once

#include <functional>

namespace veltrana {

// Queues `work` for the application's main thread; dropped when there is no application object.
void postToMainThread(std::function<void()> work);

} // namespace veltrana
