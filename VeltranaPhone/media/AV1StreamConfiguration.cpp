/*
 * Finds the sequence header in a unit of AV1 data and derives from it the picture size and the
 * codec configuration record. AV1StreamConfiguration::parse walks the OBUs, readSequenceHeader
 * decodes the payload through a BitReader, and configurationOf packs the fields kept in
 * SequenceHeader into the record, followed by the OBU itself. The header has no offsets, so each
 * field must be read or skipped in bitstream order; one wrong width shifts everything after it.
 * Broken rules throw through malformed(), whereas a unit without a sequence header gives an empty
 * optional.
 */
#include "VeltranaPhone/media/AV1StreamConfiguration.h"

namespace veltrana {

namespace {

[[noreturn]] void malformed()
{
    throw AV1ConfigurationError(AV1ConfigurationError::Kind::malformedBitstream);
}

class BitReader
{
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] std::size_t remaining() const { return m_bytes.size() * 8 - m_position; }

    std::uint32_t read(int n)
    {
        // Checked before a bit is taken, which keeps m_position within the span and remaining()
        // from wrapping below zero.
        if (n < 0 || n > 32 || std::size_t(n) > remaining())
            malformed();
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t byte = m_bytes[m_position / 8];
            // Bits come most significant first: read(3) on 0xA0 takes 1, 0, 1 and gives 5.
            value = (value << 1) | ((byte >> (7 - m_position % 8)) & 1U);
            ++m_position;
        }
        return value;
    }

    void skip(int n)
    {
        if (n < 0 || std::size_t(n) > remaining())
            malformed();
        m_position += std::size_t(n);
    }

    bool flag() { return read(1) != 0; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

struct SequenceHeader
{
    std::uint32_t profile = 0;
    std::uint32_t levelIndex = 0;
    std::uint32_t tier = 0;
    std::uint32_t maxWidthMinus1 = 0;
    std::uint32_t maxHeightMinus1 = 0;
    std::uint32_t highBitDepth = 0;
    std::uint32_t twelveBit = 0;
    std::uint32_t monochrome = 0;
    std::uint32_t subsamplingX = 1;
    std::uint32_t subsamplingY = 1;
    std::uint32_t chromaSamplePosition = 0;
};

// Keeps only the level and tier of the first operating point. The rest is stepped over, but its
// presence flags must be honoured to find where the next field starts.
void readOperatingPoints(BitReader &bits, SequenceHeader &header)
{
    bool decoderModelInfoPresent = false;
    int bufferDelayLength = 0;
    if (bits.flag()) { // timing_info_present_flag
        bits.skip(64);
        if (bits.flag()) { // equal_picture_interval: num_ticks_per_picture_minus_1 is a uvlc
            int zeros = 0;
            // Ends on data without a set bit too, because flag() throws once the bits run out.
            while (!bits.flag())
                ++zeros;
            // A uvlc has as many value bits as leading zeros: 0001 is followed by three. With 32
            // zeros or more there are none.
            if (zeros < 32)
                bits.skip(zeros);
        }
        decoderModelInfoPresent = bits.flag();
        if (decoderModelInfoPresent) {
            // Kept for the loop below, where an operating point may carry two delays of this
            // length plus one flag: a length of 24 skips 49 bits.
            bufferDelayLength = int(bits.read(5)) + 1;
            bits.skip(42);
        }
    }
    const bool initialDisplayDelayPresent = bits.flag();
    const std::uint32_t count = bits.read(5) + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        bits.skip(12);
        const std::uint32_t level = bits.read(5);
        const std::uint32_t tier = level > 7 ? bits.read(1) : 0;
        if (decoderModelInfoPresent && bits.flag())
            bits.skip(2 * bufferDelayLength + 1);
        if (initialDisplayDelayPresent && bits.flag())
            bits.skip(4);
        if (i == 0) {
            header.levelIndex = level;
            header.tier = tier;
        }
    }
}

void readTools(BitReader &bits)
{
    if (bits.flag()) // frame_id_numbers_present_flag
        bits.skip(7);
    bits.skip(3);
    bits.skip(4);
    const bool orderHint = bits.flag();
    if (orderHint)
        bits.skip(2);
    const bool chooseScreenContentTools = bits.flag();
    const std::uint32_t forceScreenContentTools = chooseScreenContentTools ? 0 : bits.read(1);
    if (chooseScreenContentTools || forceScreenContentTools > 0) {
        if (!bits.flag()) // seq_choose_integer_mv
            bits.skip(1);
    }
    if (orderHint)
        bits.skip(3);
}

void readColorConfig(BitReader &bits, SequenceHeader &header)
{
    header.highBitDepth = bits.read(1);
    // Only profile 2 with high bit depth codes this bit; reading it elsewhere would swallow the
    // monochrome flag.
    header.twelveBit = header.profile == 2 && header.highBitDepth ? bits.read(1) : 0;
    header.monochrome = header.profile != 1 ? bits.read(1) : 0;
    std::uint32_t primaries = 2, transfer = 2, matrix = 2;
    if (bits.flag()) {
        primaries = bits.read(8);
        transfer = bits.read(8);
        matrix = bits.read(8);
    }
    if (header.monochrome) {
        bits.skip(1);
        header.subsamplingX = header.subsamplingY = 1;
        header.chromaSamplePosition = 0;
        // Monochrome has no chroma planes, so the separate_uv_delta_q bit at the end is not coded
        // and must not be skipped.
        return;
    }
    // sRGB with the identity matrix implies 4:4:4, so neither the colour range bit nor a chroma
    // sample position is coded.
    if (primaries == 1 && transfer == 13 && matrix == 0) {
        header.subsamplingX = header.subsamplingY = 0;
        header.chromaSamplePosition = 0;
    } else {
        bits.skip(1);
        if (header.profile == 0) {
            header.subsamplingX = header.subsamplingY = 1;
        } else if (header.profile == 1) {
            header.subsamplingX = header.subsamplingY = 0;
        } else if (header.twelveBit) {
            // Twelve-bit profile 2 is the one case where the subsampling itself is coded; the
            // vertical bit follows only if the horizontal one is set.
            header.subsamplingX = bits.read(1);
            header.subsamplingY = header.subsamplingX ? bits.read(1) : 0;
        } else {
            header.subsamplingX = 1;
            header.subsamplingY = 0;
        }
        if (header.subsamplingX && header.subsamplingY)
            header.chromaSamplePosition = bits.read(2);
    }
    bits.skip(1); // separate_uv_delta_q
}

SequenceHeader readSequenceHeader(std::span<const std::uint8_t> payload)
{
    BitReader bits(payload);
    SequenceHeader header;
    header.profile = bits.read(3);
    const bool stillPicture = bits.flag();
    const bool reducedStillPictureHeader = bits.flag();
    if (header.profile > 2 || (reducedStillPictureHeader && !stillPicture))
        malformed();
    if (reducedStillPictureHeader)
        header.levelIndex = bits.read(5);
    else
        readOperatingPoints(bits, header);
    const int widthBits = int(bits.read(4)) + 1;
    const int heightBits = int(bits.read(4)) + 1;
    header.maxWidthMinus1 = bits.read(widthBits);
    header.maxHeightMinus1 = bits.read(heightBits);
    if (reducedStillPictureHeader)
        bits.skip(3);
    else
        readTools(bits);
    bits.skip(3);
    readColorConfig(bits, header);
    bits.skip(1); // film_grain_params_present
    // The payload must end in a single one bit and then zeros. Anything else is rejected, which
    // also catches many misreads of the fields above.
    if (!bits.flag())
        malformed();
    while (bits.remaining() > 0) {
        if (bits.flag())
            malformed();
    }
    return header;
}

AV1StreamConfiguration configurationOf(const SequenceHeader &h, std::span<const std::uint8_t> obu)
{
    AV1StreamConfiguration configuration;
    // Sizes are coded minus one, so 1919 gives 1920. The fields have at most 16 bits, so the sum
    // fits.
    configuration.width = std::int32_t(h.maxWidthMinus1 + 1);
    configuration.height = std::int32_t(h.maxHeightMinus1 + 1);
    auto &record = configuration.codecConfigurationRecord;
    record.reserve(4 + obu.size());
    record.push_back(0x81);
    record.push_back(std::uint8_t((h.profile << 5) | h.levelIndex));
    // Eight-bit 4:2:0 with tier 0 and sample position 0 gives 0x08 | 0x04 = 0x0C.
    record.push_back(std::uint8_t((h.tier << 7) | (h.highBitDepth << 6) | (h.twelveBit << 5) | (h.monochrome << 4)
                                  | (h.subsamplingX << 3) | (h.subsamplingY << 2) | (h.chromaSamplePosition & 3)));
    record.push_back(0);
    record.insert(record.end(), obu.begin(), obu.end());
    return configuration;
}

} // namespace

std::optional<AV1StreamConfiguration> AV1StreamConfiguration::parse(std::span<const std::uint8_t> unit)
{
    constexpr int sequenceHeaderType = 1;
    std::optional<AV1StreamConfiguration> found;
    std::size_t p = 0;
    while (p < unit.size()) {
        const std::uint8_t header = unit[p];
        // Tests three bits at once: the forbidden and reserved bits must be clear and the size
        // flag set. Without a size the next OBU could not be found.
        if ((header & 0x83) != 0x02)
            malformed();
        const int type = (header >> 3) & 0x0F;
        std::size_t sizeStart = p + 1;
        if (header & 0x04) {
            if (p + 1 >= unit.size())
                malformed();
            const std::uint8_t extension = unit[p + 1];
            if ((extension & 0x07) != 0 || (type == sequenceHeaderType && extension != 0))
                malformed();
            sizeStart = p + 2;
        }
        std::uint64_t size = 0;
        std::size_t q = sizeStart;
        // The size is a leb128 number, seven bits a byte, lowest group first: 0x85 0x02 gives 5 +
        // (2 << 7) = 261. A ninth byte is refused.
        for (int k = 0;; ++k) {
            if (q >= unit.size() || k == 8)
                malformed();
            const std::uint8_t byte = unit[q++];
            size |= std::uint64_t(byte & 0x7F) << (7 * k);
            if (!(byte & 0x80))
                break;
        }
        // Compared with the bytes left, not added to q first, so a huge size cannot wrap around.
        if (size >= (std::uint64_t(1) << 32) || size > unit.size() - q)
            malformed();
        const std::size_t next = q + std::size_t(size);
        if (type == sequenceHeaderType) {
            if (size < 1 || size > 4096)
                malformed();
            const SequenceHeader parsed = readSequenceHeader(unit.subspan(q, std::size_t(size)));
            // The span starts at p, so the record gets the OBU with its header and size bytes, not
            // the payload alone.
            AV1StreamConfiguration configuration = configurationOf(parsed, unit.subspan(p, next - p));
            // A repeated sequence header is accepted if it gives the same configuration; a
            // differing one is refused.
            if (found && *found != configuration)
                malformed();
            found = std::move(configuration);
        }
        p = next;
    }
    return found;
}

} // namespace veltrana
