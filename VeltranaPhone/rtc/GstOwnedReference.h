#pragma once

#include <glib.h>

#include <memory>

namespace veltrana::rtc {

// Callback data that owns what it points at: an element, its bus or its clock may call back after
// the object that set the callback has gone, and must then find what it reaches still there.
template <typename T>
gpointer ownedReference(std::shared_ptr<T> object)
{
    return std::make_unique<std::shared_ptr<T>>(std::move(object)).release();
}

// The matching GDestroyNotify.
template <typename T>
void releaseReference(gpointer data)
{
    std::unique_ptr<std::shared_ptr<T>>(static_cast<std::shared_ptr<T> *>(data));
}

} // namespace veltrana::rtc
