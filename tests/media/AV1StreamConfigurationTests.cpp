/*
 * Assembles AV1 units bit by bit and checks what AV1StreamConfiguration::parse makes of them: a
 * configuration, an empty result when the unit has no sequence header, or a thrown
 * AV1ConfigurationError. A Header passes through payload(), which writes its fields with
 * BitWriter; obu() then puts the header and size bytes in front, and join() strings OBUs into one
 * unit. One test reads encoder output from fixture streams instead, to check the parser against
 * headers not written here.
 */
#include "FixtureStreams.h"

#include "VeltranaPhone/media/AV1StreamConfiguration.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrana {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs fields most significant bit first. m_bit is the next free position in the last byte, and 0
// means that the next bit needs a new byte.
class BitWriter
{
public:
    // Writes the lowest `bits` bits of value and silently drops higher ones. On an empty writer,
    // put(6, 3) writes 1, 1, 0 and leaves the byte 0xC0.
    void put(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0)
                m_bytes.push_back(0);
            m_bytes.back() |= std::uint8_t(((value >> i) & 1U) << (7 - m_bit));
            m_bit = (m_bit + 1) % 8;
        }
    }
    // The trailing one bit, then zeros to the byte boundary.
    Bytes finish()
    {
        put(1, 1);
        // New bytes start at zero, so the padding is already in place. When the fields end on a
        // byte boundary, the one bit opens a byte of its own, 0x80.
        m_bit = 0;
        return m_bytes;
    }

private:
    Bytes m_bytes;
    int m_bit = 0;
};

// Tests set these with designated initializers, which C++ requires in declaration order, so
// reordering the members breaks those calls.
struct Header
{
    std::uint32_t profile = 0;
    std::uint32_t stillPicture = 0;
    std::uint32_t reducedStillPictureHeader = 0;
    std::uint32_t level = 8;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t highBitDepth = 0;
};

// sequence_header_obu payload: one operating point, order hints on, 4:2:0, no colour description.
Bytes payload(const Header &h)
{
    BitWriter w;
    w.put(h.profile, 3);
    w.put(h.stillPicture, 1);
    w.put(h.reducedStillPictureHeader, 1);
    // The reduced form goes straight to the level, with no timing, operating point or tier bits.
    if (h.reducedStillPictureHeader) {
        w.put(h.level, 5);
    } else {
        w.put(0, 1); // timing_info_present_flag
        w.put(0, 1); // initial_display_delay_present_flag
        w.put(0, 5); // operating_points_cnt_minus_1
        w.put(0, 12); // operating_point_idc
        w.put(h.level, 5);
        // The tier bit exists only above level 7. Writing it for level 5 would shift every later
        // field by one bit.
        if (h.level > 7)
            w.put(0, 1); // seq_tier
    }
    // These two give the bit widths of the size fields less one: 15 means the 16 bits used below.
    // The sizes are also stored less one, 1920 as 1919.
    w.put(15, 4);
    w.put(15, 4);
    w.put(h.width - 1, 16);
    w.put(h.height - 1, 16);
    if (h.reducedStillPictureHeader) {
        w.put(0, 3);
    } else {
        w.put(0, 1); // frame_id_numbers_present_flag
        w.put(0, 3);
        w.put(0, 4);
        w.put(1, 1); // enable_order_hint
        // enable_jnt_comp and enable_ref_frame_mvs, present only because enable_order_hint is set,
        // as is order_hint_bits_minus_1 below.
        w.put(0, 2);
        w.put(1, 1); // seq_choose_screen_content_tools
        w.put(1, 1); // seq_choose_integer_mv
        w.put(6, 3); // order_hint_bits_minus_1
    }
    w.put(0, 3);
    w.put(h.highBitDepth, 1);
    // Profile 1 has no mono_chrome bit, as it does not allow monochrome.
    if (h.profile != 1)
        w.put(0, 1); // mono_chrome
    w.put(0, 1); // color_description_present_flag
    w.put(0, 1); // color_range
    w.put(0, 2); // chroma_sample_position: unknown
    w.put(0, 1); // separate_uv_delta_q
    w.put(0, 1); // film_grain_params_present
    return w.finish();
}

// The size is written as a single byte, which holds for bodies under 128 bytes; a longer one would
// set the continuation bit. Larger sizes are therefore spelled out by hand in the tests.
Bytes obu(std::uint8_t header, const Bytes &body)
{
    Bytes out{header, std::uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes sequenceHeader(const Header &h = {})
{
    return obu(0x0A, payload(h));
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(AV1StreamConfigurationTest, BuildsTheRecordOfA1080pMainStream)
{
    const Bytes header = sequenceHeader();
    const auto configuration = AV1StreamConfiguration::parse(join({{0x12, 0x00}, header, obu(0x32, {1, 2, 3})}));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->width, 1920);
    EXPECT_EQ(configuration->height, 1080);
    // Four record bytes, then the whole sequence header OBU with its own header and size bytes.
    // The temporal delimiter and the frame around it are left out.
    EXPECT_EQ(configuration->codecConfigurationRecord, join({{0x81, 0x08, 0x0C, 0x00}, header}));
}

TEST(AV1StreamConfigurationTest, ReadsTheSequenceHeadersOfRealEncoderOutput)
{
    for (const auto &[name, highBitDepth] : {std::pair{"av1-8bit.bin", false}, std::pair{"av1-10bit.bin", true}}) {
        const auto units = testing::readFixtureStream(name);
        const auto configuration = AV1StreamConfiguration::parse(units.front().bytes);
        ASSERT_TRUE(configuration) << name;
        EXPECT_EQ(configuration->width, 160) << name;
        EXPECT_EQ(configuration->height, 96) << name;
        EXPECT_EQ(configuration->codecConfigurationRecord[0], 0x81) << name;
        EXPECT_EQ((configuration->codecConfigurationRecord[2] >> 6) & 1, highBitDepth ? 1 : 0) << name;
        EXPECT_EQ((configuration->codecConfigurationRecord[2] >> 2) & 3, 3) << name; // 4:2:0
        // Delta units carry no sequence header and cost no parsing error.
        EXPECT_FALSE(AV1StreamConfiguration::parse(units[1].bytes)) << name;
    }
}

TEST(AV1StreamConfigurationTest, AcceptsOrRejectsUnitsByTheFramingAndHeaderRules)
{
    const Bytes body = payload({});
    ASSERT_FALSE(body.empty());
    // The default payload has 97 bits of fields, so its trailing one bit is the second bit of byte
    // 13, which is 0x40. Setting the lowest bit makes it 0x41, with a one where padding must be
    // zero.
    Bytes strayBit = body;
    if (!strayBit.empty()) // tells g++ 12 at -O2 the index is in range (-Warray-bounds)
        strayBit.back() |= 0x01;
    Bytes zeroByteTail = body;
    zeroByteTail.push_back(0x00);
    Bytes otherLevel = payload({.level = 9});
    // The same size spread over three bytes: the low seven bits, then two groups of zeros that add
    // nothing to the value.
    Bytes redundantSize = {0x0A, std::uint8_t(0x80 | body.size()), 0x80, 0x00};
    redundantSize.insert(redundantSize.end(), body.begin(), body.end());

    // Three outcomes are told apart: true for a configuration, false for a well-formed unit
    // without a sequence header, nullopt for an exception. In the 4097-byte row, the size bytes
    // 0x81 0x20 read as 1 + (0x20 << 7) = 4097.
    const struct
    {
        const char *name;
        Bytes unit;
        std::optional<bool> found; // nothing: malformed
    } cases[] = {
        {"temporal delimiter and frame", {0x12, 0x00, 0x32, 0x01, 0xFF}, false},
        {"empty unit", {}, false},
        {"sequence header of size 0", {0x0A, 0x00}, std::nullopt},
        {"sequence header of 4097 bytes", join({{0x0A, 0x81, 0x20}, Bytes(4097, 0)}), std::nullopt},
        {"OBU without a size field", {0x10, 0x00}, std::nullopt},
        {"forbidden bit", {0x92, 0x00}, std::nullopt},
        {"same sequence header twice", join({sequenceHeader(), sequenceHeader()}), true},
        {"two different sequence headers", join({sequenceHeader(), obu(0x0A, otherLevel)}), std::nullopt},
        {"a whole zero byte after the trailing bit", obu(0x0A, zeroByteTail), true},
        {"a stray one bit after the trailing bit", obu(0x0A, strayBit), std::nullopt},
        {"reduced header without still picture", obu(0x0A, payload({.reducedStillPictureHeader = 1})), std::nullopt},
        {"reduced still picture header", obu(0x0A, payload({.stillPicture = 1, .reducedStillPictureHeader = 1})), true},
        {"profile 3", obu(0x0A, payload({.profile = 3})), std::nullopt},
        {"size with redundant continuation bytes", redundantSize, true},
        {"eighth size byte still continuing", {0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},
        {"size running past the end", {0x32, 0x05, 0x00}, std::nullopt},
        {"size field cut off", {0x32, 0x80}, std::nullopt},
        {"extension byte on a sequence header", join({{0x0E, 0x08, std::uint8_t(body.size())}, body}), std::nullopt},
        {"extension byte with reserved bits", {0x36, 0x01, 0x00}, std::nullopt},
        {"extension byte on a frame", {0x36, 0x08, 0x00}, false},
    };
    for (const auto &c : cases) {
        if (!c.found) {
            EXPECT_THROW((void)AV1StreamConfiguration::parse(c.unit), AV1ConfigurationError) << c.name;
            continue;
        }
        // Caught here so that an unexpected rejection is reported under the row's name and the
        // loop goes on to the next row.
        try {
            EXPECT_EQ(AV1StreamConfiguration::parse(c.unit).has_value(), *c.found) << c.name;
        } catch (const AV1ConfigurationError &) {
            ADD_FAILURE() << c.name << " was rejected";
        }
    }
}

TEST(AV1StreamConfigurationTest, RecordBytesFollowLevelAndBitDepth)
{
    const auto tenBit = AV1StreamConfiguration::parse(sequenceHeader({.level = 12, .highBitDepth = 1}));
    ASSERT_TRUE(tenBit);
    EXPECT_EQ(tenBit->codecConfigurationRecord[1], 12);
    // 0x40 is the high bit depth flag and 0x0C the two 4:2:0 subsampling bits, the same 0x0C as in
    // the 8-bit record.
    EXPECT_EQ(tenBit->codecConfigurationRecord[2], 0x4C);
    const auto reduced = AV1StreamConfiguration::parse(
        obu(0x0A, payload({.stillPicture = 1, .reducedStillPictureHeader = 1, .level = 5, .width = 64, .height = 32})));
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width, 64);
    EXPECT_EQ(reduced->height, 32);
    EXPECT_EQ(reduced->codecConfigurationRecord[1], 5);
}

} // namespace
} // namespace veltrana
