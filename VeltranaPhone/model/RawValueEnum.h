#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// Enumerations that are stored and exchanged as fixed texts. Each one specialises
// RawValueTable with its cases in declaration order; everything else (text of a case, case of a
// text, the list of cases) is derived from that one table so the two directions cannot drift.
namespace veltrana {

template <typename E>
struct RawValueTable; // static constexpr std::array<std::pair<E, std::u16string_view>, N> cases;

template <typename E>
[[nodiscard]] QString rawValue(E value)
{
    for (const auto &[candidate, raw] : RawValueTable<E>::cases) {
        if (candidate == value)
            return QString(reinterpret_cast<const QChar *>(raw.data()), qsizetype(raw.size()));
    }
    return {};
}

// Exact, case-sensitive match of a raw value; any other text gives no case.
template <typename E>
[[nodiscard]] std::optional<E> fromRawValue(QStringView text)
{
    for (const auto &[candidate, raw] : RawValueTable<E>::cases) {
        if (text == QStringView(raw.data(), qsizetype(raw.size())))
            return candidate;
    }
    return std::nullopt;
}

template <typename E>
[[nodiscard]] constexpr auto allCases()
{
    constexpr auto &table = RawValueTable<E>::cases;
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i)
        cases[i] = table[i].first;
    return cases;
}

} // namespace veltrana
