#include "VeltranaPhone/rtc/SctpAbort.h"

#include <gtest/gtest.h>

#include <string>

using namespace veltrana::rtc;

TEST(SctpAbort, checksumIsCastagnolis)
{
    // The check value of CRC-32C, and the empty input.
    const std::string check = "123456789";
    EXPECT_EQ(crc32c(reinterpret_cast<const std::uint8_t *>(check.data()), check.size()), 0xE3069283u);
    EXPECT_EQ(crc32c(nullptr, 0), 0u);
}

TEST(SctpAbort, endsTheAssociationOurPacketsNamed)
{
    SctpAssociationEnd end;
    EXPECT_FALSE(end.abortPacket()) << "nothing sent yet";

    // An INIT (tag 0) names no association; short packets are ignored.
    const std::uint8_t init[] = {0x13, 0x88, 0x13, 0x88, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 1, 0, 0, 20};
    end.observeOutgoing(init, sizeof init);
    const std::uint8_t shortPacket[] = {0x13, 0x88, 0x13, 0x88, 1, 2, 3, 4};
    end.observeOutgoing(shortPacket, sizeof shortPacket);
    EXPECT_FALSE(end.abortPacket());

    const std::uint8_t data[] = {0x13, 0x88, 0x13, 0x89, 0x12, 0x34, 0x56, 0x78, 0xAA, 0xBB, 0xCC, 0xDD, 0, 3, 0, 16};
    end.observeOutgoing(data, sizeof data);
    const auto packet = end.abortPacket();
    ASSERT_TRUE(packet);
    // Our ports and the peer's tag as sent, the CRC-32C least significant byte first, then an
    // ABORT chunk with the T bit clear and no causes.
    const std::vector<std::uint8_t> expected = {0x13, 0x88, 0x13, 0x89, 0x12, 0x34, 0x56, 0x78,
                                                0xAF, 0x82, 0x59, 0x64, 6,    0,    0,    4};
    EXPECT_EQ(*packet, expected);
}
