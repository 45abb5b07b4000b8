#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltrana {

// The library's sort choices as the sort menu lists them; the games view model keeps the current
// one and orders the library by it. The raw values are what the menu shows and what is stored.
// `default` is a C++ keyword, hence `defaultOrder`.
enum class LibrarySortOrder { defaultOrder, titleAZ, titleZA, recentFirst };

inline constexpr std::array<LibrarySortOrder, 4> allLibrarySortOrders{
    LibrarySortOrder::defaultOrder, LibrarySortOrder::titleAZ, LibrarySortOrder::titleZA,
    LibrarySortOrder::recentFirst};

[[nodiscard]] QString rawValue(LibrarySortOrder order);

// Exact match only: case, spacing and the arrow (U+2192) included, so a stored choice written by
// another version never maps onto a different order.
[[nodiscard]] std::optional<LibrarySortOrder> librarySortOrder(const QString &rawValue);

} // namespace veltrana
