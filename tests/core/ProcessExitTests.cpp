#include "VeltranaPhone/core/ProcessExit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace veltrana {
namespace {

// Stands for a library's static whose destructor races a thread of its own at exit.
struct AbortsWhenDestroyed
{
    ~AbortsWhenDestroyed() { std::abort(); }
};

TEST(ProcessExit, EndsWithItsStatusAndWhatWasWrittenWithoutTheStaticDestructors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static AbortsWhenDestroyed library;
            static_cast<void>(library);
            // Fully buffered, so only a flush on the way out shows the text.
            std::setvbuf(stderr, nullptr, _IOFBF, 4096);
            std::fputs("written just before the end", stderr);
            endProcess(3);
        },
        ::testing::ExitedWithCode(3), "written just before the end");
}

} // namespace
} // namespace veltrana
