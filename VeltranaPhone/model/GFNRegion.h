#pragma once

#include <QString>

namespace veltrana {

// One selectable server region of the service: a shared record, so the stored records and the
// session clients both name it.
struct GFNRegion
{
    QString name; // display name
    QString address; // server address

    bool operator==(const GFNRegion &) const = default;
};

} // namespace veltrana
