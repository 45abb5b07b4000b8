#include "tests/support/CrashReport.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <execinfo.h>
#include <unistd.h>

namespace veltrana::testing {

namespace {

// Written by the test thread between tests, read by the handler: no allocation in the handler.
std::array<char, 512> runningTest{};
volatile std::sig_atomic_t testEnded = 0;

void write(const char *text)
{
    const std::size_t length = std::strlen(text);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(STDERR_FILENO, text + done, length - done);
        if (written <= 0)
            return;
        done += std::size_t(written);
    }
}

void report(int signal)
{
    write("\n*** ");
    write(strsignal(signal));
    write(runningTest[0] ? (testEnded ? " after " : " in ") : " outside any test");
    write(runningTest.data());
    write("\n");
    std::array<void *, 64> frames{};
    const int count = backtrace(frames.data(), int(frames.size()));
    backtrace_symbols_fd(frames.data(), count, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class RunningTestListener final : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        std::snprintf(runningTest.data(), runningTest.size(), "%s.%s", info.test_suite_name(), info.name());
        testEnded = 0;
    }
    // Called once the fixture is destroyed: a crash past it is the process's way out.
    void OnTestEnd(const ::testing::TestInfo &) override { testEnded = 1; }
};

} // namespace

void installCrashReport(::testing::UnitTest &tests)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    std::array<void *, 4> warm{};
    backtrace(warm.data(), int(warm.size()));
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, report);
    tests.listeners().Append(new RunningTestListener);
#else
    static_cast<void>(tests);
#endif
}

} // namespace veltrana::testing
