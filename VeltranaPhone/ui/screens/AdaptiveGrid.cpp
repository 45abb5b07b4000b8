/*
 * Works out column count and widths for a grid from the width available.
 */
#include "VeltranaPhone/ui/screens/AdaptiveGrid.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

AdaptiveGrid AdaptiveGrid::forWidth(double width, double minimum, double spacing)
{
    AdaptiveGrid grid;
    if (!(minimum > 0) || !(width > 0)) {
        grid.cellWidth = std::max(0.0, minimum);
        grid.columnWidth = grid.cellWidth;
        return grid;
    }
    // n columns have n - 1 gaps, hence the added spacing: 400 wide, minimum 100, spacing 12 gives
    // 412 / 112, so 3 columns.
    grid.columns = std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
    grid.columnWidth = (width - spacing * (grid.columns - 1)) / grid.columns;
    grid.cellWidth = std::min(grid.columnWidth, minimum * growth);
    return grid;
}

} // namespace veltrana
