/*
 * Picks a decoder for a negotiated codec and builds the list of codecs to offer. Names are
 * compared in upper case, so "hevc" and "H265" lead to the same decoder. What the cloud factory
 * doesn't take itself goes to the base factory it wraps.
 */
#include "VeltranaPhone/media/CloudVideoDecoderFactory.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"

#include <QString>

namespace veltrana {

namespace {

QString upper(const std::string &name)
{
    return QString::fromStdString(name).toUpper();
}

bool isH265(const rtc::VideoCodecInfo &codec)
{
    const QString name = upper(codec.name);
    return name == QLatin1String("H265") || name == QLatin1String("HEVC");
}

// Empty means the entry states no profile, which supportedCodecs treats like profile "1".
std::optional<std::string> profileId(const rtc::VideoCodecInfo &codec)
{
    const auto found = codec.parameters.find("profile-id");
    if (found == codec.parameters.end())
        return std::nullopt;
    return found->second;
}

} // namespace

CloudVideoDecoderFactory::CloudVideoDecoderFactory(std::shared_ptr<rtc::VideoDecoderFactory> base, bool supportsAV1Decode)
    : m_base(std::move(base)), m_supportsAV1Decode(supportsAV1Decode)
{
}

// The profile isn't consulted, so Main and Main 10 entries get the same decoder class. AV1 without
// the support flag falls through to the base factory.
std::unique_ptr<rtc::VideoDecoder> CloudVideoDecoderFactory::createDecoder(const rtc::VideoCodecInfo &codec)
{
    if (isH265(codec))
        return std::make_unique<CloudVideoDecoderH265>();
    if (upper(codec.name) == QLatin1String("AV1") && m_supportsAV1Decode)
        return std::make_unique<CloudVideoDecoderAV1>();
    return m_base->createDecoder(codec);
}

std::unique_ptr<rtc::VideoDecoder> StackVideoDecoderFactory::createDecoder(const rtc::VideoCodecInfo &codec)
{
    if (m_ownH264 && upper(codec.name) == QLatin1String("H264"))
        return std::make_unique<SoftwareVideoDecoderH264>();
    return {};
}

std::vector<rtc::VideoCodecInfo> CloudVideoDecoderFactory::supportedCodecs() const
{
    std::vector<rtc::VideoCodecInfo> codecs = m_base->supportedCodecs();
    std::vector<rtc::VideoCodecInfo> main10;
    for (const rtc::VideoCodecInfo &codec : codecs) {
        if (!isH265(codec))
            continue;
        const auto profile = profileId(codec);
        // One existing Main 10 entry is enough: the base list goes back unchanged, dropping copies
        // already gathered.
        if (profile == "2")
            return codecs;
        // Other profiles, such as "3", get no copy. A base list of H264 and H265 with profile "1"
        // becomes H264, H265 "1", H265 "2", the copy keeping its other parameters.
        if (!profile || *profile == "1") {
            rtc::VideoCodecInfo copy = codec;
            // Written as one character: g++ 12 at -O2 misreads a literal assignment here as an
            // overflowing memcpy (-Wstringop-overflow).
            copy.parameters["profile-id"].assign(1, '2');
            main10.push_back(std::move(copy));
        }
    }
    // Added after the loop because growing codecs inside it would invalidate the iterators it runs
    // on.
    codecs.insert(codecs.end(), main10.begin(), main10.end());
    return codecs;
}

} // namespace veltrana
