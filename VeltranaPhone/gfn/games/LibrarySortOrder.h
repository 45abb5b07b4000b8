#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

namespace veltrana {

// How the library and store screens order their games; the texts are what the sort menu shows.
enum class LibrarySortOrder { defaultOrder, titleAZ, titleZA, recentFirst };

template <>
struct RawValueTable<LibrarySortOrder>
{
    static constexpr std::array<std::pair<LibrarySortOrder, std::u16string_view>, 4> cases{{
        {LibrarySortOrder::defaultOrder, u"Default"},
        {LibrarySortOrder::titleAZ, u"A \u2192 Z"},
        {LibrarySortOrder::titleZA, u"Z \u2192 A"},
        {LibrarySortOrder::recentFirst, u"Recently Played"},
    }};
};

} // namespace veltrana
