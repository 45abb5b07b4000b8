#pragma once

#include <QString>

namespace veltrana {

// The key of a free-text genre: trimmed, upper-cased, its words (runs of letters, marks and
// numbers) joined with "_". "First-person shooter" gives "FIRST_PERSON_SHOOTER"; a text with no
// letter or number gives "".
[[nodiscard]] QString genreKey(const QString &genre);

// The label of a genre, raw or already a key: the localised name for the genres we know, the
// key's words capitalised for the others (not localised).
[[nodiscard]] QString localizedGenreName(const QString &genre);

} // namespace veltrana
