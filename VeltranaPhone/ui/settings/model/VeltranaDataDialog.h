#pragma once

#include <QString>

namespace veltrana {

// The dialog the settings screen shows for its data actions: a confirmation, or a result.
struct VeltranaDataDialog
{
    enum class Kind { result, confirmClearCache, confirmResetAllData };

    Kind kind = Kind::result;
    QString title;   // result only
    QString message; // result only

    [[nodiscard]] static VeltranaDataDialog result(QString title, QString message)
    {
        return {Kind::result, std::move(title), std::move(message)};
    }
    [[nodiscard]] static VeltranaDataDialog confirmClearCache() { return {Kind::confirmClearCache, {}, {}}; }
    [[nodiscard]] static VeltranaDataDialog confirmResetAllData() { return {Kind::confirmResetAllData, {}, {}}; }

    bool operator==(const VeltranaDataDialog &) const = default;
};

} // namespace veltrana
