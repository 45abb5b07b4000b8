#pragma once

#include "VeltranaPhone/model/ColorModes.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrana {

enum class VideoDecoderPath { hardware, softwareI420, unknown };

// A colour attachment of a decoded picture. Only propagating attachments describe the picture
// to the display; a non-propagating one is bookkeeping of the decoder.
struct PixelBufferAttachment
{
    QString value;
    bool propagates = true;
    bool operator==(const PixelBufferAttachment &) const = default;
};

// What the renderer knows of a decoded picture: its geometry, four-character pixel format code
// and colour attachments (texts such as "ITU_R_709_2", "SMPTE_ST_2084_PQ", "ITU_R_2020").
struct PixelBufferDescription
{
    int width = 0;
    int height = 0;
    quint32 pixelFormat = 0;
    std::optional<PixelBufferAttachment> transferFunction;
    std::optional<PixelBufferAttachment> colorPrimaries;
    std::optional<PixelBufferAttachment> yCbCrMatrix;
    bool hasMasteringDisplayColorVolume = false;
    bool hasContentLightLevel = false;

    bool operator==(const PixelBufferDescription &) const = default;
};

// A decoder's picture in those terms: the layout (NV12/P010 semi-planar or I420 planar), bit
// depth, range and the ITU-T H.273 code points the bitstream carried.
[[nodiscard]] PixelBufferDescription
describeDecodedPicture(int width, int height, bool semiPlanar, int bitDepth, bool fullRange,
                       int primaries, int transfer, int matrix, bool masteringMetadata,
                       bool contentLightLevel);

struct DecodedVideoFormat
{
    DetectedColorMode mode = DetectedColorMode::unknown8Bit;
    int width = 0;
    int height = 0;
    quint32 pixelFormat = 0;
    QString pixelFormatName;
    std::optional<int> bitDepth;
    std::optional<QString> transferFunction;
    std::optional<QString> colorPrimaries;
    std::optional<QString> yCbCrMatrix;
    std::optional<QString> colorRange; // "Full" or "Video"
    bool hasDisplayColorVolumeMetadata = false;
    bool hasContentLightLevelMetadata = false;
    VideoDecoderPath decoderPath = VideoDecoderPath::unknown;

    [[nodiscard]] static DecodedVideoFormat inspect(const PixelBufferDescription &buffer,
                                                    VideoDecoderPath path);
    [[nodiscard]] std::optional<ChromaFormat> chromaFormat() const;

    // The code as four characters, or in decimal when a byte is not a printable character.
    [[nodiscard]] static QString fourCCName(quint32 code);
    [[nodiscard]] static std::optional<int> bitDepthForPixelFormat(quint32 code);
    [[nodiscard]] static bool isSDRTransferFunction(const std::optional<QString> &transfer);
    [[nodiscard]] static DetectedColorMode detectedMode(std::optional<int> bitDepth,
                                                        const std::optional<QString> &transfer,
                                                        const std::optional<QString> &primaries);

    [[nodiscard]] QJsonObject toJson() const;
    // Throws JSONDecodeError for a missing required key or an unknown decoder path.
    [[nodiscard]] static DecodedVideoFormat fromJson(const QJsonObject &object);

    bool operator==(const DecodedVideoFormat &) const = default;
};

// What counts as a format change: everything but the derived mode, the name and the metadata flags.
struct VideoFormatSignature
{
    int width = 0;
    int height = 0;
    quint32 pixelFormat = 0;
    std::optional<int> bitDepth;
    std::optional<QString> transferFunction;
    std::optional<QString> colorPrimaries;
    std::optional<QString> yCbCrMatrix;
    std::optional<QString> colorRange;
    VideoDecoderPath decoderPath = VideoDecoderPath::unknown;

    [[nodiscard]] static VideoFormatSignature of(const DecodedVideoFormat &format);
    bool operator==(const VideoFormatSignature &) const = default;
};

// Inspects a picture only when its description or decoder path changed; steady streams reuse
// the cached format for every frame.
class DecodedVideoFormatInspectionCache
{
public:
    struct Resolution
    {
        std::optional<DecodedVideoFormat> format;
        bool didInspect = false;
    };

    Resolution resolve(const PixelBufferDescription &buffer, VideoDecoderPath path);

private:
    std::optional<DecodedVideoFormat> m_cachedFormat;
    std::optional<PixelBufferDescription> m_cachedDescription;
    std::optional<VideoDecoderPath> m_cachedDecoderPath;
};

} // namespace veltrana
