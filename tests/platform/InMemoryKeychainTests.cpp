/*
 * Drives the in-memory keychain through missing items, a failure of writes alone and a failure of
 * the whole store, running each task to its end with runSync().
 */
#include "VeltranaPhone/platform/InMemoryKeychain.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;
using veltrana::testing::runSync;

// The fake must fail the way the real keychain does, or store tests prove nothing.
TEST(InMemoryKeychain, MissingItemsAndInjectedFailuresSurfaceAsTheRealOnesDo)
{
    InMemoryKeychain keychain;
    try {
        (void)runSync(keychain.read(QStringLiteral("s"), QStringLiteral("a")));
        // Without this line a read that throws nothing would pass unnoticed.
        ADD_FAILURE() << "read of a missing item succeeded";
    } catch (const KeychainAccessError &error) {
        EXPECT_EQ(error.kind(), KeychainAccessError::Kind::itemNotFound);
    }
    EXPECT_NO_THROW(runSync(keychain.remove(QStringLiteral("s"), QStringLiteral("a"))));

    // Stored before any failure is set, so that the rejected write below has an old value it must
    // leave intact.
    runSync(keychain.write(QStringLiteral("s"), QStringLiteral("a"), "old"));
    keychain.setWriteFailure(KeychainAccessError::Kind::failed);
    EXPECT_THROW(runSync(keychain.write(QStringLiteral("s"), QStringLiteral("a"), "new")), KeychainAccessError);
    EXPECT_EQ(keychain.item(QStringLiteral("s"), QStringLiteral("a")), QByteArray("old"));

    // The write failure is cleared first, leaving the general one as the sole cause of the error
    // below.
    keychain.setWriteFailure(std::nullopt);
    keychain.setFailure(KeychainAccessError::Kind::unavailable);
    try {
        (void)runSync(keychain.read(QStringLiteral("s"), QStringLiteral("a")));
        ADD_FAILURE() << "read succeeded while unavailable";
    } catch (const KeychainAccessError &error) {
        EXPECT_EQ(error.kind(), KeychainAccessError::Kind::unavailable);
        EXPECT_STREQ(error.what(), "Secure storage is unavailable.");
    }
}
