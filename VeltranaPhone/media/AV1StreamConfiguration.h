#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrana {

class AV1ConfigurationError : public Error
{
public:
    enum class Kind { malformedBitstream };

    explicit AV1ConfigurationError(Kind kind = Kind::malformedBitstream)
        : Error(QStringLiteral("The AV1 bitstream is malformed.")), m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// The picture size and 'av1C' codec configuration record of a stream, read from the sequence
// header of one temporal unit.
struct AV1StreamConfiguration
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> codecConfigurationRecord;

    bool operator==(const AV1StreamConfiguration &) const = default;

    // Nothing when the unit holds no sequence header; throws AV1ConfigurationError when its OBUs
    // break the framing rules or a sequence header does not parse. Looks only at OBU headers
    // until it meets a sequence header, so frame payloads cost nothing.
    [[nodiscard]] static std::optional<AV1StreamConfiguration> parse(std::span<const std::uint8_t> temporalUnit);
};

} // namespace veltrana
