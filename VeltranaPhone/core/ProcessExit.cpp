/*
 * Empties the output buffers, runs the leak check where one is built in, then leaves at once.
 */
#include "VeltranaPhone/core/ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELTRANA_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTRANA_LEAK_CHECKED 1
#endif

#if defined(VELTRANA_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace veltrana {

void endProcess(int status)
{
    // std::_Exit runs no exit handlers and may drop buffered output, so flushing has to come
    // first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(VELTRANA_LEAK_CHECKED)
    // Exits with the sanitizer's own status when something leaked.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

} // namespace veltrana
