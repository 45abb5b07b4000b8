#include <SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

bool sdlLoaded()
{
    void *handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

std::string formatted(const char *format, int whole, const char *text, double first, double second)
{
    std::array<char, 64> buffer{};
    SDL_snprintf(buffer.data(), buffer.size(), format, whole, text, first, second);
    return buffer.data();
}

} // namespace

// Each case runs in a process of its own, so each makes the first call.
TEST(FirstCallEntries, OpenTheLibraryOnTheFirstCallWithEveryArgumentKept)
{
    ASSERT_FALSE(sdlLoaded()) << "opened before the first call";
    // Variadic, with doubles: the first call must keep the vector registers and %al's count.
    EXPECT_EQ(formatted("%d %s %.2f %.1f", 7, "seven", 1.25, -2.5), "7 seven 1.25 -2.5");
    EXPECT_TRUE(sdlLoaded());
    EXPECT_DOUBLE_EQ(SDL_pow(2.0, 10.0), 1024.0);
    EXPECT_LT(SDL_memcmp("abc", "abd", 3), 0);
}

TEST(FirstCallEntries, OpenOnceWhenThreadsRaceToTheFirstCall)
{
    ASSERT_FALSE(sdlLoaded());
    std::vector<double> results(8, 0.0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = SDL_pow(double(i), 2.0); });
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_DOUBLE_EQ(results[i], double(i * i)) << i;
}

TEST(FirstCallEntries, TakeAFunctionsAddressBeforeTheFirstCall)
{
    // An address handed on (a callback) is the entry's, and calling through it opens the library.
    double (*const power)(double, double) = &SDL_pow;
    ASSERT_FALSE(sdlLoaded());
    EXPECT_DOUBLE_EQ(power(3.0, 3.0), 27.0);
    EXPECT_DOUBLE_EQ(SDL_sqrt(16.0), 4.0);
}
