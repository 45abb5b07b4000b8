#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace veltrana::test {

// Whether this run takes the screenshots: then it renders on the test display (Xvfb) in the
// language VELTRANA_SETTINGS_LANGUAGE names. Every other run renders offscreen, where each
// process has keyboard focus of its own, so key presses never race another test's window for
// the display's focus; its texts are English.
inline bool takesScreenshots()
{
    return !qEnvironmentVariableIsEmpty("VELTRANA_SETTINGS_SCREENSHOTS");
}

// Set before main() makes the application and before the first lookup builds the table.
inline const bool settingsEnvironment = [] {
    const QByteArray wanted = qgetenv("VELTRANA_SETTINGS_LANGUAGE");
    qputenv("VELTRANA_LANGUAGE", wanted.isEmpty() ? QByteArray("en") : wanted);
    if (!takesScreenshots())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

} // namespace veltrana::test
