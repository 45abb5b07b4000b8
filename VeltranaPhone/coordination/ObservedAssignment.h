#pragma once

#include <utility>

namespace veltrana {

// Stores `value` and says whether it differed, so that a setter notifies only on a real change.
template <typename T>
[[nodiscard]] bool assignIfChanged(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace veltrana
