#pragma once

namespace veltrana {

// An adaptive grid column: as many columns of at least `minimum` as the width holds (always at
// least one), each stretched to share the width but never beyond `minimum` × 1.35; a cell that
// hits the cap is centred in its share.
struct AdaptiveGrid
{
    static constexpr double growth = 1.35;
    static constexpr double columnSpacing = 12;
    static constexpr double rowSpacing = 16;

    int columns = 1;
    double cellWidth = 0; // the card's width
    double columnWidth = 0; // the share of the width each column gets, spacing excluded

    [[nodiscard]] static AdaptiveGrid forWidth(double width, double minimum, double spacing = columnSpacing);
};

} // namespace veltrana
