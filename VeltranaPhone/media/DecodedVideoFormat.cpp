/*
 * Turns a decoder's facts about a picture into a pixel format code with named colour attachments,
 * and those into a format with depth, range and detected colour mode. describeDecodedPicture makes
 * the description; inspect reads it through the table of known codes, then hands the depth and the
 * propagating tags to detectedMode. The cache stands before inspect and keeps one description, so
 * a steady stream is inspected once. toJson and fromJson share the names of modes and paths, and
 * the mode is read back rather than derived again.
 */
#include "VeltranaPhone/media/DecodedVideoFormat.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/media/LocalVideoCapabilities.h"

#include <array>

namespace veltrana {

namespace {

// A row gives depth, range and chroma outright. A bitDepth of 0 means not given here:
// bitDepthForPixelFormat then goes by the characters of the code.
struct KnownPixelFormat
{
    quint32 code;
    int bitDepth;
    const char *range; // nullptr: none
    ChromaFormat chroma;
};

// The count must match the rows: a higher one would add a zeroed row, which known would return for
// code 0.
const std::array<KnownPixelFormat, 13> knownPixelFormats{{
    {fourCharacterCode("420v"), 8, "Video", ChromaFormat::yuv420},
    {fourCharacterCode("420f"), 8, "Full", ChromaFormat::yuv420},
    {fourCharacterCode("444v"), 8, "Video", ChromaFormat::yuv444},
    {fourCharacterCode("444f"), 8, "Full", ChromaFormat::yuv444},
    {fourCharacterCode("v308"), 8, "Video", ChromaFormat::yuv444},
    {fourCharacterCode("x420"), 10, "Video", ChromaFormat::yuv420},
    {fourCharacterCode("xf20"), 10, "Full", ChromaFormat::yuv420},
    {fourCharacterCode("x444"), 10, "Video", ChromaFormat::yuv444},
    {fourCharacterCode("xf44"), 10, "Full", ChromaFormat::yuv444},
    {fourCharacterCode("p420"), 10, "Video", ChromaFormat::yuv420},
    {fourCharacterCode("p444"), 10, "Video", ChromaFormat::yuv444},
    {fourCharacterCode("v410"), 10, nullptr, ChromaFormat::yuv444},
    {fourCharacterCode("f420"), 0, "Full", ChromaFormat::yuv420}, // depth by the name rule
}};

// The result points into static storage, so callers may keep it and never free it; nullptr means
// the code has no row. y420 is found apart from the table and also leaves its depth to the name
// rule.
const KnownPixelFormat *known(quint32 code)
{
    if (code == fourCharacterCode("y420")) {
        static const KnownPixelFormat y420{fourCharacterCode("y420"), 0, "Video", ChromaFormat::yuv420};
        return &y420;
    }
    for (const KnownPixelFormat &format : knownPixelFormats) {
        if (format.code == code)
            return &format;
    }
    return nullptr;
}

// A value that does not propagate is dropped as if it were missing, so it can affect neither the
// detected mode nor the signature.
std::optional<QString> propagated(const std::optional<PixelBufferAttachment> &attachment)
{
    if (attachment && attachment->propagates)
        return attachment->value;
    return std::nullopt;
}

// Null text, from a code point without a name below, gives no attachment. Text is marked as
// propagating, since inspect would otherwise drop it.
std::optional<PixelBufferAttachment> tag(const char *text)
{
    if (!text)
        return std::nullopt;
    return PixelBufferAttachment{QString::fromLatin1(text), true};
}

const char *transferName(int transfer)
{
    switch (transfer) {
    case 1: case 6: case 14: case 15: return "ITU_R_709_2";
    case 7: return "SMPTE_240M_1995";
    case 13: return "IEC_sRGB";
    case 16: return "SMPTE_ST_2084_PQ";
    case 18: return "ITU_R_2100_HLG";
    default: return nullptr;
    }
}

const char *primariesName(int primaries)
{
    switch (primaries) {
    case 1: return "ITU_R_709_2";
    case 5: return "EBU_3213";
    case 6: return "SMPTE_C";
    case 9: return "ITU_R_2020";
    case 12: return "P3_D65";
    default: return nullptr;
    }
}

const char *matrixName(int matrix)
{
    switch (matrix) {
    case 1: return "ITU_R_709_2";
    case 5: case 6: return "ITU_R_601_4";
    case 7: return "SMPTE_240M_1995";
    case 9: return "ITU_R_2020";
    default: return nullptr;
    }
}

const char *pathName(VideoDecoderPath path)
{
    switch (path) {
    case VideoDecoderPath::hardware: return "hardware";
    case VideoDecoderPath::softwareI420: return "softwareI420";
    case VideoDecoderPath::unknown: break;
    }
    return "unknown";
}

// fromJson compares with these same texts, so changing one makes JSON written earlier unreadable.
const char *modeName(DetectedColorMode mode)
{
    switch (mode) {
    case DetectedColorMode::sdr8: return "sdr8";
    case DetectedColorMode::sdr10: return "sdr10";
    case DetectedColorMode::hdr10: return "hdr10";
    case DetectedColorMode::unknown8Bit: return "unknown8Bit";
    case DetectedColorMode::unknown10Bit: break;
    }
    return "unknown10Bit";
}

} // namespace

// Example: a semi-planar 10-bit picture in video range with primaries 9, transfer 16 and matrix 9
// becomes x420 with ITU_R_2020, SMPTE_ST_2084_PQ and ITU_R_2020, which inspect calls hdr10 on the
// hardware path.
PixelBufferDescription describeDecodedPicture(int width, int height, bool semiPlanar, int bitDepth,
                                              bool fullRange, int primaries, int transfer,
                                              int matrix, bool masteringMetadata,
                                              bool contentLightLevel)
{
    PixelBufferDescription description;
    description.width = width;
    description.height = height;
    // There are two classes only: a depth above 8, 12 included, takes a ten-bit code and is
    // reported as 10 later.
    const bool tenBit = bitDepth > 8;
    if (semiPlanar)
        description.pixelFormat = tenBit ? fourCharacterCode(fullRange ? "xf20" : "x420")
                                         : fourCharacterCode(fullRange ? "420f" : "420v");
    else
        description.pixelFormat = tenBit ? fourCharacterCode("p420")
                                         : fourCharacterCode(fullRange ? "f420" : "y420");
    description.transferFunction = tag(transferName(transfer));
    description.colorPrimaries = tag(primariesName(primaries));
    description.yCbCrMatrix = tag(matrixName(matrix));
    description.hasMasteringDisplayColorVolume = masteringMetadata;
    description.hasContentLightLevel = contentLightLevel;
    return description;
}

// Reads from the top byte down: 0x34323076 gives 420v. A control byte discards the characters
// gathered so far and returns the whole code in decimal, so code 0 gives the text 0. Bytes from
// 0x80 up pass as Latin-1 characters.
QString DecodedVideoFormat::fourCCName(quint32 code)
{
    QString name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = char16_t((code >> shift) & 0xff);
        if (byte < 0x20 || byte == 0x7f)
            return QString::number(code); // a control character would not print as one
        name.append(QChar(byte));
    }
    return name;
}

std::optional<int> DecodedVideoFormat::bitDepthForPixelFormat(quint32 code)
{
    if (const KnownPixelFormat *format = known(code); format && format->bitDepth > 0)
        return format->bitDepth;
    // For codes without a depth in the table. The ten-bit tests must come first: x422 has no row
    // and also contains 422, so the last test would call it 8. y420 and f420 fail the ten-bit
    // tests and get their 8 there.
    const QString name = fourCCName(code).toLower();
    if (name.startsWith(QLatin1Char('x')) || name.startsWith(QLatin1String("p4")))
        return 10;
    if (name.contains(QLatin1String("10")))
        return 10;
    if (name.contains(QLatin1String("420")) || name.contains(QLatin1String("422"))
        || name.contains(QLatin1String("444")))
        return 8;
    return std::nullopt;
}

bool DecodedVideoFormat::isSDRTransferFunction(const std::optional<QString> &transfer)
{
    return transfer
        && (*transfer == QLatin1String("ITU_R_709_2") || *transfer == QLatin1String("SMPTE_240M_1995")
            || *transfer == QLatin1String("IEC_sRGB"));
}

DetectedColorMode DecodedVideoFormat::detectedMode(std::optional<int> bitDepth,
                                                   const std::optional<QString> &transfer,
                                                   const std::optional<QString> &primaries)
{
    // A missing depth ends as unknown8Bit. An empty optional is not equal to 8, so neither a
    // missing depth nor a 9 can become sdr8, whatever the transfer.
    if (!bitDepth || *bitDepth < 10)
        return bitDepth == 8 && isSDRTransferFunction(transfer) ? DetectedColorMode::sdr8
                                                                : DetectedColorMode::unknown8Bit;
    // Both tags are required: PQ with P3_D65, or HLG with any primaries, ends as unknown10Bit.
    // Missing tags compare unequal and fail too.
    if (transfer == QLatin1String("SMPTE_ST_2084_PQ") && primaries == QLatin1String("ITU_R_2020"))
        return DetectedColorMode::hdr10;
    return isSDRTransferFunction(transfer) ? DetectedColorMode::sdr10
                                           : DetectedColorMode::unknown10Bit;
}

DecodedVideoFormat DecodedVideoFormat::inspect(const PixelBufferDescription &buffer,
                                               VideoDecoderPath path)
{
    DecodedVideoFormat format;
    format.width = buffer.width;
    format.height = buffer.height;
    format.pixelFormat = buffer.pixelFormat;
    format.transferFunction = propagated(buffer.transferFunction);
    format.colorPrimaries = propagated(buffer.colorPrimaries);
    format.yCbCrMatrix = propagated(buffer.yCbCrMatrix);
    // The mode is derived from this depth and the tags above, so they must be set before it. The
    // mastering and light level flags are only copied and have no say in the mode.
    format.bitDepth = bitDepthForPixelFormat(buffer.pixelFormat);
    format.pixelFormatName = fourCCName(buffer.pixelFormat);
    if (const KnownPixelFormat *known_ = known(buffer.pixelFormat); known_ && known_->range)
        format.colorRange = QString::fromLatin1(known_->range);
    format.hasDisplayColorVolumeMetadata = buffer.hasMasteringDisplayColorVolume;
    format.hasContentLightLevelMetadata = buffer.hasContentLightLevel;
    format.decoderPath = path;
    // The I420 path shows 8-bit BT.709 whatever the source said.
    format.mode = path == VideoDecoderPath::softwareI420
        ? DetectedColorMode::sdr8
        : detectedMode(format.bitDepth, format.transferFunction, format.colorPrimaries);
    return format;
}

// Unlike the depth, the chroma has no fallback on the name: x422 gets depth 10 but no chroma.
std::optional<ChromaFormat> DecodedVideoFormat::chromaFormat() const
{
    if (const KnownPixelFormat *format = known(pixelFormat))
        return format->chroma;
    return std::nullopt;
}

QJsonObject DecodedVideoFormat::toJson() const
{
    QJsonObject object{
        {QStringLiteral("mode"), QString::fromLatin1(modeName(mode))},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("pixelFormat"), qint64(pixelFormat)},
        {QStringLiteral("pixelFormatName"), pixelFormatName},
        {QStringLiteral("hasDisplayColorVolumeMetadata"), hasDisplayColorVolumeMetadata},
        {QStringLiteral("hasContentLightLevelMetadata"), hasContentLightLevelMetadata},
        {QStringLiteral("decoderPath"), QString::fromLatin1(pathName(decoderPath))},
    };
    if (bitDepth)
        object.insert(QStringLiteral("bitDepth"), *bitDepth);
    // An empty value leaves its key out, so it does not appear as an empty text.
    const auto optionalText = [&](const char *key, const std::optional<QString> &value) {
        if (value)
            object.insert(QString::fromLatin1(key), *value);
    };
    optionalText("transferFunction", transferFunction);
    optionalText("colorPrimaries", colorPrimaries);
    optionalText("yCbCrMatrix", yCbCrMatrix);
    optionalText("colorRange", colorRange);
    return object;
}

DecodedVideoFormat DecodedVideoFormat::fromJson(const QJsonObject &object)
{
    DecodedVideoFormat format;
    const QString mode = json::requireString(object, u"mode");
    bool modeKnown = false;
    // A new mode must be added to this list as well as to modeName; otherwise toJson writes a text
    // that is rejected here.
    for (DetectedColorMode candidate :
         {DetectedColorMode::sdr8, DetectedColorMode::sdr10, DetectedColorMode::hdr10,
          DetectedColorMode::unknown8Bit, DetectedColorMode::unknown10Bit}) {
        if (mode == QLatin1String(modeName(candidate))) {
            format.mode = candidate;
            modeKnown = true;
        }
    }
    if (!modeKnown)
        throw JSONDecodeError(QStringLiteral("mode"), QStringLiteral("unknown colour mode"));
    format.width = int(json::requireInt64(object, u"width"));
    format.height = int(json::requireInt64(object, u"height"));
    const qint64 code = json::requireInt64(object, u"pixelFormat");
    // Checked before the cast, which would wrap: 4294967296 would become 0.
    if (code < 0 || code > 0xffffffffLL)
        throw JSONDecodeError(QStringLiteral("pixelFormat"), QStringLiteral("out of range"));
    format.pixelFormat = quint32(code);
    format.pixelFormatName = json::requireString(object, u"pixelFormatName");
    if (const auto depth = json::optionalInt64(object, u"bitDepth"))
        format.bitDepth = int(*depth);
    format.transferFunction = json::optionalString(object, u"transferFunction");
    format.colorPrimaries = json::optionalString(object, u"colorPrimaries");
    format.yCbCrMatrix = json::optionalString(object, u"yCbCrMatrix");
    format.colorRange = json::optionalString(object, u"colorRange");
    format.hasDisplayColorVolumeMetadata = json::requireBool(object, u"hasDisplayColorVolumeMetadata");
    format.hasContentLightLevelMetadata = json::requireBool(object, u"hasContentLightLevelMetadata");
    // The texts accepted here must stay those that pathName writes.
    const QString path = json::requireString(object, u"decoderPath");
    if (path == QLatin1String("hardware"))
        format.decoderPath = VideoDecoderPath::hardware;
    else if (path == QLatin1String("softwareI420"))
        format.decoderPath = VideoDecoderPath::softwareI420;
    else if (path == QLatin1String("unknown"))
        format.decoderPath = VideoDecoderPath::unknown;
    else
        throw JSONDecodeError(QStringLiteral("decoderPath"), QStringLiteral("unknown decoder path"));
    return format;
}

// The values go by position, in the order of the struct's members. Width and height share a type,
// as do the four texts, so a swap would compile and fill the wrong members.
VideoFormatSignature VideoFormatSignature::of(const DecodedVideoFormat &format)
{
    return {format.width,          format.height,         format.pixelFormat,
            format.bitDepth,       format.transferFunction, format.colorPrimaries,
            format.yCbCrMatrix,    format.colorRange,     format.decoderPath};
}

DecodedVideoFormatInspectionCache::Resolution
DecodedVideoFormatInspectionCache::resolve(const PixelBufferDescription &buffer,
                                           VideoDecoderPath path)
{
    // The whole description is compared, metadata flags included, so a change in a flag alone is
    // inspected again and sets didInspect although the signature stays equal.
    if (m_cachedDecoderPath == path && m_cachedFormat && m_cachedDescription == buffer)
        return {m_cachedFormat, false};
    // The cache is left as it was, so a picture without size or code between two equal ones causes
    // no new inspection.
    if (buffer.width <= 0 || buffer.height <= 0 || buffer.pixelFormat == 0)
        return {std::nullopt, false}; // nothing a display could be described with
    m_cachedFormat = DecodedVideoFormat::inspect(buffer, path);
    m_cachedDescription = buffer;
    m_cachedDecoderPath = path;
    return {m_cachedFormat, true};
}

} // namespace veltrana
