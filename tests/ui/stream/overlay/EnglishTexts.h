#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace veltrana::test {

// The expected texts below are the English ones, whatever language the machine runs in. Set
// before the first lookup builds the shared table. A run that checks another language names it
// in VELTRANA_TEST_LANGUAGE and filters to the tests that expect it.
inline const bool englishTexts =
    (qputenv("VELTRANA_LANGUAGE", qEnvironmentVariableIsEmpty("VELTRANA_TEST_LANGUAGE") ? QByteArray("en")
                                                                                       : qgetenv("VELTRANA_TEST_LANGUAGE")),
     true);

} // namespace veltrana::test
