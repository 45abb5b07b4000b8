#include <QCoreApplication>
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/ProcessExit.h"
#include "tests/support/CrashReport.h"

#include <gtest/gtest.h>

namespace {

int run(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
