#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QStringList>

namespace veltrana {

// Clearing the caches left items behind; `failedItems` names them in the order they were tried.
class CacheClearError : public Error
{
public:
    enum class Kind {
        itemsRemain,
    };

    explicit CacheClearError(QStringList failedItems);

    [[nodiscard]] Kind kind() const noexcept { return Kind::itemsRemain; }
    [[nodiscard]] const QStringList &failedItems() const noexcept { return m_failedItems; }

private:
    QStringList m_failedItems;
};

} // namespace veltrana
