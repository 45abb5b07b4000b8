#pragma once

#include "VeltranaPhone/rtc/VideoFrames.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// What H.264 and H.265 share on the way from RTP payloads to the Annex-B units our decoders read,
// one unit per RTP timestamp: loss and reordering by sequence number, the unit's bounds, the
// fragment in progress, and the parameter sets a key picture needs in front of it. The codec's
// own class reads its payload forms (single NAL units, aggregates, fragments) and says what each
// NAL unit is.
//
// Under loss a unit is not dropped: the NAL units that arrived whole go on, the unit is marked
// incomplete, and the decoder conceals what is missing while the branch asks for a key frame.
// Only a fragment with a piece missing is left out, since its slice could not be parsed.
// Parameter sets seen in the stream are remembered and put in front of a key picture that lacks
// them, so a decoder rebuilt mid-stream can start at the next key frame.
class NalUnitRtpDepacketizer
{
public:
    struct Result
    {
        // At most two: a unit whose marker packet was lost ends when the next one begins, and a
        // one-packet unit may end in the same push.
        std::vector<EncodedVideoFrame> frames;
        // Packets were missing or malformed: ask for a key frame.
        bool lossDetected = false;
    };

    // A sender can keep a unit open (no marker, same timestamp) for ever; past this many bytes the
    // unit is cut short as lost instead of held.
    static constexpr std::size_t defaultMaximumUnitBytes = 16 * 1024 * 1024;

    virtual ~NalUnitRtpDepacketizer() = default;

    [[nodiscard]] Result push(const std::uint8_t *payload, std::size_t size, std::uint16_t sequence,
                              std::uint32_t timestamp, bool marker, std::chrono::steady_clock::time_point arrival = {});

    [[nodiscard]] std::size_t heldBytes() const { return m_unit.size() + m_fragment.size(); }

protected:
    enum class NalRole {
        picture, // anything the decoder reads as it comes
        keyPicture, // a picture a decoder can start from
        parameterSet,
        delimiter, // an access unit delimiter: left out, one in the middle of a rebuilt unit would end it
    };
    struct NalKind
    {
        NalRole role = NalRole::picture;
        // For a parameter set: its place in the order a decoder reads them (VPS, SPS, PPS).
        std::size_t parameterSet = 0;
    };

    // `parameterSetKinds`: how many kinds of parameter set the codec has; `headerBytes`: the size
    // of its NAL unit header.
    NalUnitRtpDepacketizer(std::size_t maximumUnitBytes, std::size_t parameterSetKinds, std::size_t headerBytes);

    [[nodiscard]] virtual NalKind kindOf(const std::uint8_t *nal) const = 0;
    // Puts the packet's NAL units into the unit through the helpers below; false when the payload
    // is malformed or of a form this receiver never agreed to.
    [[nodiscard]] virtual bool parse(const std::uint8_t *payload, std::size_t size) = 0;

    // A whole NAL unit: its header and the rest, which may lie apart in the payload.
    void appendNal(const std::uint8_t *header, const std::uint8_t *body, std::size_t bodySize);
    void appendNal(const std::uint8_t *nal, std::size_t size);
    // A packet that is no fragment ends any fragment still open: its end is gone.
    void closeOpenFragment();
    // The first piece of a fragmented NAL unit: its rebuilt header, then its first bytes.
    void beginFragment(const std::uint8_t *header, const std::uint8_t *body, std::size_t bodySize);
    // A later piece; `last` completes the NAL unit. A piece whose start was lost is passed over.
    void continueFragment(const std::uint8_t *body, std::size_t bodySize, bool last);
    [[nodiscard]] std::size_t headerBytes() const { return m_headerBytes; }

private:
    void appendAnnexB(const std::uint8_t *header, const std::uint8_t *body, std::size_t bodySize);
    void finishUnit(Result &result);
    void dropFragment();

    std::size_t m_maximumUnitBytes;
    std::size_t m_headerBytes;
    std::optional<std::uint16_t> m_lastSequence;
    std::optional<std::uint32_t> m_unitTimestamp;
    std::chrono::steady_clock::time_point m_unitArrival;
    std::vector<std::uint8_t> m_unit; // Annex-B, start codes included
    std::vector<std::uint8_t> m_fragment; // the NAL unit being put together, header first
    bool m_inFragment = false;
    bool m_unitIncomplete = false;
    bool m_unitHasKeyPicture = false;
    bool m_unitOverflowed = false;
    bool m_afterLoss = false;
    std::vector<bool> m_unitHasParameterSet; // per kind
    std::vector<std::vector<std::uint8_t>> m_parameterSets; // the last of each kind, header included
};

} // namespace veltrana::rtc
