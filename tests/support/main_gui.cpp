#include <QGuiApplication>
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/ProcessExit.h"
#include "tests/support/CrashReport.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

namespace {

int run(int &argc, char **argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's software GL driver is unloaded when the display closes, before the leak check at
    // exit, and what it keeps would then be reported from an unknown module that no suppression
    // can name. Loaded once more here and never unloaded, it keeps its name for
    // scripts/sanitizers/lsan.supp.
    (void)dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
    // Without a display (no Xvfb started) Qt Quick still renders with the software renderer.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    veltrana::testing::installCrashReport(*::testing::UnitTest::GetInstance());
    const int status = RUN_ALL_TESTS();
    // As the app does on its way out: the shared objects go, and work that they and a test's
    // objects cancelled as they went ends once the loop delivers its resumption; without this it
    // would stay suspended to the leak check.
    veltrana::endApplicationScope(std::chrono::seconds(2));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // As the app ends: see endProcess.
    veltrana::endProcess(run(argc, argv));
}
