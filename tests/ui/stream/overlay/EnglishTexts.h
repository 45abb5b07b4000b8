#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace veltrana::test {

// The expected texts below are the English ones, whatever language the machine runs in. Set
// before the first lookup builds the shared table.
inline const bool englishTexts = (qputenv("VELTRANA_LANGUAGE", QByteArray("en")), true);

} // namespace veltrana::test
