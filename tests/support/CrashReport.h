#pragma once

#include <gtest/gtest.h>

namespace veltrana::testing {

// On a crash, says on stderr which test was running, or that it had ended (a crash on the way
// out), and the stack, before the signal takes the process down as it would have: a CI log that
// says only "SEGFAULT" leaves nothing to go on. Sanitized builds report crashes themselves and
// skip it.
void installCrashReport(::testing::UnitTest &tests);

} // namespace veltrana::testing
