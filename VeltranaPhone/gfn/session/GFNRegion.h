#pragma once

#include <QString>

namespace veltrana {

// One selectable server region of the service. A plain value with no dependencies, so the
// shared records can name it without linking the session clients.
struct GFNRegion
{
    QString name; // display name
    QString address; // server address

    bool operator==(const GFNRegion &) const = default;
};

} // namespace veltrana
