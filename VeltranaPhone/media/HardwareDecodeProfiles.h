#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace veltrana {

// A codec profile and bit depth that the GPU itself decodes. libavcodec's software decoders
// never make one of these.
enum class HardwareDecodeProfile { h264, hevcMain, hevcMain10, av1Main8, av1Main10 };
using HardwareDecodeProfiles = std::set<HardwareDecodeProfile>;

[[nodiscard]] QString hardwareDecodeProfileName(HardwareDecodeProfile profile);

// The questions asked of a VAAPI driver, in its own numbers (VAProfile, VAEntrypoint,
// VA_RT_FORMAT_* bits), so a stand-in can answer them in tests.
class VaapiDriver
{
public:
    virtual ~VaapiDriver() = default;
    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] virtual std::vector<int> profiles() = 0;
    [[nodiscard]] virtual std::vector<int> entrypoints(int profile) = 0;
    // The render-target formats a decode configuration of `profile` produces; none when the
    // driver does not say.
    [[nodiscard]] virtual std::optional<std::uint32_t> decodeRenderTargetFormats(int profile) = 0;
};

// What the driver decodes in full (the VLD entry point) per codec and bit depth.
[[nodiscard]] HardwareDecodeProfiles hardwareDecodeProfiles(VaapiDriver &driver);

// The first DRM render node (/dev/dri/renderD128 onwards) whose VAAPI driver initialises; none
// on a machine without a GPU, or whose GPU has no VAAPI driver.
[[nodiscard]] std::unique_ptr<VaapiDriver> openSystemVaapiDriver();

// This machine's hardware decode profiles, asked of the driver once per process and logged.
[[nodiscard]] const HardwareDecodeProfiles &systemHardwareDecodeProfiles();

} // namespace veltrana
