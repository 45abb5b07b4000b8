// Decoded-side inspection of what the depacketizers hand over: AV1 sequence headers and the
// H.265 parameter sets and picture types.
#include "FuzzInput.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/media/AV1StreamConfiguration.h"
#include "VeltranaPhone/media/H265AnnexB.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> unit(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        try {
            (void)AV1StreamConfiguration::parse(unit);
        } catch (const Error &) {
        }
        return 0;
    }
    const auto units = H265AnnexB::nalUnits(unit);
    for (const auto &nal : units) {
        // Every unit lies inside the access unit it came from.
        if (nal.offset > unit.size() || nal.length > unit.size() - nal.offset)
            __builtin_trap();
    }
    (void)H265AnnexB::parameterSets(unit, units);
    (void)H265AnnexB::containsRandomAccessPoint(units);
    return 0;
}
