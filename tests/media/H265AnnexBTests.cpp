/*
 * Feeds small hand-written byte streams to the Annex B parser and compares the units found with
 * exact expected values. The unit lists come first, from a full split and from one that stops at a
 * picture, then the parameter sets picked out of such a list.
 */
#include "VeltranaPhone/media/H265AnnexB.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using H265AnnexB::NALUnit;
using Bytes = std::vector<std::uint8_t>;

TEST(H265AnnexBTest, SplitsAccessUnitsAtStartCodes)
{
    // Each expected unit is offset, size and type: the offset is that of the header byte just
    // after the start code, and the type is the six bits above that byte's lowest, so 0x40 gives
    // 32 and 0x26 gives 19.
    const struct
    {
        const char *name;
        Bytes bytes;
        std::vector<NALUnit> units;
    } cases[] = {
        {"too short", {0, 1}, {}},
        {"no start code", {0x40, 0x01, 0x0C, 0x01}, {}},
        {"4-byte then 3-byte code", {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01}, {{4, 2, 32}, {9, 2, 33}}},
        {"code ending the buffer opens nothing", {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1}, {{4, 2, 32}}},
        {"leading zero belongs to no unit", {0, 0, 0, 0, 1, 0x40, 0x01}, {{5, 2, 32}}},
        {"bytes before the first code are dropped", {0x26, 0x01, 0, 0, 1, 0x44, 0x01}, {{5, 2, 34}}},
        {"adjacent codes make no empty unit", {0, 0, 1, 0, 0, 1, 0x26, 0x01}, {{6, 2, 19}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(H265AnnexB::nalUnits(c.bytes), c.units) << c.name;
}

// Up to the first picture unit only, which runs to the end: its slices are never read.
TEST(H265AnnexBTest, LeadingUnitsStopAtTheFirstPictureUnit)
{
    // In the first case the IDR slice starts at 19 and has size 8, as it takes in the second
    // slice's start code and header up to the end of the 27 bytes.
    const struct
    {
        const char *name;
        Bytes bytes;
        std::vector<NALUnit> units;
    } cases[] = {
        {"parameter sets, then an IDR slice and another",
         {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x44, 0x01, 0, 0, 1, 0x26, 0x01, 0xAA, 0, 0, 1, 0x26, 0x01},
         {{4, 2, 32}, {9, 2, 33}, {14, 2, 34}, {19, 8, 19}}},
        {"a delta picture first (TRAIL_N, header 00 01)", {0, 0, 1, 0x00, 0x01, 0, 0, 1, 0x00, 0x01}, {{3, 7, 0}}},
        {"no picture unit", {0, 0, 1, 0x4E, 0x01, 0, 0, 1, 0x44, 0x01}, {{3, 2, 39}, {8, 2, 34}}},
        {"no start code", {0x26, 0x01, 0xAA}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(H265AnnexB::leadingNalUnits(c.bytes), c.units) << c.name;
}

TEST(H265AnnexBTest, ParameterSetsNeedAllThreeKindsAndComeInKindOrder)
{
    // PPS first in the stream: the signature still lists VPS, SPS, PPS.
    const Bytes all = {0, 0, 1, 0x44, 0xAA, 0, 0, 1, 0x40, 0xBB, 0, 0, 1, 0x42, 0xCC, 0, 0, 1, 0x26, 0xDD};
    const auto sets = H265AnnexB::parameterSets(all, H265AnnexB::nalUnits(all));
    // Ends the test on an empty result, which the next line would otherwise dereference.
    ASSERT_TRUE(sets);
    EXPECT_EQ(*sets, (std::vector<Bytes>{{0x40, 0xBB}, {0x42, 0xCC}, {0x44, 0xAA}}));

    // A picture unit follows here too, so the absent type 34 alone decides the result.
    const Bytes noPps = {0, 0, 1, 0x40, 0xBB, 0, 0, 1, 0x42, 0xCC, 0, 0, 1, 0x26, 0xDD};
    EXPECT_FALSE(H265AnnexB::parameterSets(noPps, H265AnnexB::nalUnits(noPps)));
}

} // namespace
} // namespace veltrana
