#include "VeltranaPhone/media/HardwareDecodeProfiles.h"

#include "VeltranaPhone/core/Logging.h"

#include <QStringList>

#include <va/va.h>

#include <algorithm>

namespace veltrana {

QString hardwareDecodeProfileName(HardwareDecodeProfile profile)
{
    switch (profile) {
    case HardwareDecodeProfile::h264:
        return QStringLiteral("H.264");
    case HardwareDecodeProfile::hevcMain:
        return QStringLiteral("HEVC Main");
    case HardwareDecodeProfile::hevcMain10:
        return QStringLiteral("HEVC Main 10");
    case HardwareDecodeProfile::av1Main8:
        return QStringLiteral("AV1 Main 8-bit");
    case HardwareDecodeProfile::av1Main10:
        return QStringLiteral("AV1 Main 10-bit");
    }
    return QStringLiteral("unknown");
}

HardwareDecodeProfiles hardwareDecodeProfiles(VaapiDriver &driver)
{
    const std::vector<int> offered = driver.profiles();
    const auto decodes = [&driver, &offered](int profile) {
        if (std::find(offered.begin(), offered.end(), profile) == offered.end())
            return false;
        // Encode-only or partial (IDCT/MoComp) entry points leave the bitstream to the CPU.
        const std::vector<int> entrypoints = driver.entrypoints(profile);
        return std::find(entrypoints.begin(), entrypoints.end(), int(VAEntrypointVLD)) != entrypoints.end();
    };

    HardwareDecodeProfiles profiles;
    for (const int h264 : {VAProfileH264ConstrainedBaseline, VAProfileH264Main, VAProfileH264High})
        if (decodes(h264))
            profiles.insert(HardwareDecodeProfile::h264);
    if (decodes(VAProfileHEVCMain))
        profiles.insert(HardwareDecodeProfile::hevcMain);
    // Main 10 names its bit depth; a driver that lists it but says it outputs no 10-bit surface
    // would decode nothing we could show, so a stated format list must include one.
    if (decodes(VAProfileHEVCMain10)) {
        const std::optional<std::uint32_t> formats = driver.decodeRenderTargetFormats(VAProfileHEVCMain10);
        if (!formats || (*formats & VA_RT_FORMAT_YUV420_10) != 0)
            profiles.insert(HardwareDecodeProfile::hevcMain10);
    }
    // AV1 Main covers 8 and 10 bits in one profile: only the surfaces it outputs tell them apart,
    // and a driver that does not say is taken at the smaller promise.
    if (decodes(VAProfileAV1Profile0)) {
        const std::optional<std::uint32_t> formats = driver.decodeRenderTargetFormats(VAProfileAV1Profile0);
        if (!formats || (*formats & VA_RT_FORMAT_YUV420) != 0)
            profiles.insert(HardwareDecodeProfile::av1Main8);
        if (formats && (*formats & VA_RT_FORMAT_YUV420_10) != 0)
            profiles.insert(HardwareDecodeProfile::av1Main10);
    }
    return profiles;
}

const HardwareDecodeProfiles &systemHardwareDecodeProfiles()
{
    // Opening a driver costs tens of milliseconds and the GPU does not change under a process.
    static const HardwareDecodeProfiles profiles = [] {
        const std::unique_ptr<VaapiDriver> driver = openSystemVaapiDriver();
        if (!driver) {
            qCInfo(lcVideo, "hardware decode: none (no VAAPI driver on a DRM render node); software decoders only");
            return HardwareDecodeProfiles{};
        }
        HardwareDecodeProfiles found = hardwareDecodeProfiles(*driver);
        QStringList names;
        for (const HardwareDecodeProfile profile : found)
            names << hardwareDecodeProfileName(profile);
        qCInfo(lcVideo, "hardware decode (%s): %s", qUtf8Printable(driver->name()),
               names.isEmpty() ? "none" : qUtf8Printable(names.join(QStringLiteral(", "))));
        return found;
    }();
    return profiles;
}

} // namespace veltrana
