#pragma once

#include <QString>

namespace veltrana {

// Each blank-separated word with its first character in upper case and the rest in lower case:
// "EPIC GAMES" gives "Epic Games", "MMO" gives "Mmo", "4X GAMES" gives "4x Games". Blanks stay
// where they are.
[[nodiscard]] QString capitalizedWords(const QString &text);

} // namespace veltrana
