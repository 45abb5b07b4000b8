#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Preparing the event-log folder failed; `path` names the folder or entry (private in logs).
class RtcEventLogError : public Error
{
public:
    enum class Kind { folderCreationFailed, listingFailed, removalFailed };

    RtcEventLogError(Kind kind, QString path);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    Kind m_kind;
    QString m_path;
};

} // namespace veltrana
