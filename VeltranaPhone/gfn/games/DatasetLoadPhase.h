#pragma once

#include <QString>

namespace veltrana {

// How far one data set has loaded; a failure carries the text shown to the user.
struct DatasetLoadPhase
{
    enum class Kind { idle, loading, loaded, failed };

    Kind kind = Kind::idle;
    QString message; // only for `failed`

    [[nodiscard]] static DatasetLoadPhase idle() { return {Kind::idle, {}}; }
    [[nodiscard]] static DatasetLoadPhase loading() { return {Kind::loading, {}}; }
    [[nodiscard]] static DatasetLoadPhase loaded() { return {Kind::loaded, {}}; }
    [[nodiscard]] static DatasetLoadPhase failed(QString message) { return {Kind::failed, std::move(message)}; }

    [[nodiscard]] bool isLoading() const { return kind == Kind::loading; }

    bool operator==(const DatasetLoadPhase &) const = default;
};

} // namespace veltrana
