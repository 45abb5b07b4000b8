/*
 * Decides which colour mode to ask the server for and keeps a record of what the stream then
 * delivers. colorRequest() combines the settings with this machine's capabilities, and its result
 * feeds both the log and startColorState(), which begins the record in m_colorState. The decoded
 * format and the negotiated HDR mode later update that record. Both compare against requestedMode,
 * so startColorState() has to run before them. Changes reach listeners through colorStateChanged.
 */
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/gfn/stream/StreamLogLabels.h"
#include "VeltranaPhone/model/RawValueEnum.h"

namespace veltrana {

namespace {

QString decoderPathName(VideoDecoderPath path)
{
    switch (path) {
    case VideoDecoderPath::hardware:
        return QStringLiteral("hardware");
    case VideoDecoderPath::softwareI420:
        return QStringLiteral("softwareI420");
    case VideoDecoderPath::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only by a value outside the listed enumerators. With no default case, a compiler
    // that warns about switches can still point out a newly added one.
    return QStringLiteral("unknown");
}

QString orNil(const std::optional<QString> &text)
{
    return text.value_or(QStringLiteral("nil"));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Changes no controller state. The capabilities travel back with the configuration, so logging and
// startColorState() work from the same probe result.
GFNStreamController::ColorRequest GFNStreamController::colorRequest(const StreamSettings &settings) const
{
    ColorRequest request;
    request.capabilities = m_environment.videoCapabilities(settings.colorPreference);
    // 10-bit decode is ours only with H.265: AV1 and H.264 streams stay 8-bit here.
    const bool hevc = settings.codec == VideoCodec::automatic || settings.codec == VideoCodec::h265;
    // Narrower than the raw capability: with H.264 chosen this is false even on a machine with
    // 10-bit hardware decode.
    request.inputs.tenBitDecodeAvailable = hevc && request.capabilities.supportsHardware10BitDecode;
    request.inputs.supportsHDRRendering = request.capabilities.supportsHDRRendering;
    request.inputs.displaySupportsHDR = request.capabilities.displaySupportsHDR;
    request.inputs.accountAllowsHDR = m_accountAllowsHDR;
    request.configuration =
        requestedColorConfiguration(settings.colorPreference, request.inputs, settings.requestsYUV444());
    return request;
}

void GFNStreamController::logColorRequest(const StreamSettings &settings, const ColorRequest &request) const
{
    const auto &configuration = request.configuration;
    // decoder10Bit shows the machine's raw capability, not the codec-limited input, so it can read
    // true beside an 8-bit request.
    qCInfo(lcVideoColor).noquote()
        << QStringLiteral("request preference=%1 requested=%2 bitDepth=%3 hdr=%4 codec=%5 decoder10Bit=%6 "
                          "hdrPipeline=%7 displayHDR=%8")
               .arg(rawValue(settings.colorPreference), rawValue(configuration.mode))
               .arg(configuration.bitDepth)
               .arg(boolText(configuration.isHDR), codecLabel(settings.codec),
                    boolText(request.capabilities.supportsHardware10BitDecode),
                    boolText(request.capabilities.supportsHDRRendering),
                    boolText(request.capabilities.displaySupportsHDR));
    const auto chroma = [](bool yuv444) { return yuv444 ? QStringLiteral("4:4:4") : QStringLiteral("4:2:0"); };
    // Three stages of one choice: the format picked in the settings, what the settings ask for,
    // and what the final configuration requests.
    qCInfo(lcVideoColor).noquote() << QStringLiteral("chroma selected=%1 requested=%2 nvst=%3")
                                          .arg(chroma(settings.chromaFormat == ChromaFormat::yuv444),
                                               chroma(settings.requestsYUV444()))
                                          .arg(configuration.requestsYUV444 ? 1 : 0);
}

void GFNStreamController::startColorState(const StreamSettings &settings, const ColorRequest &request)
{
    // Replaces the record as a whole, so results from an earlier stream don't carry over into this
    // one.
    write(m_colorState,
          StreamColorState(settings.colorPreference, request.configuration.mode,
                           request.capabilities.displaySupportsHDR ? HDRSupport::supported : HDRSupport::unsupported),
          &GFNStreamController::colorStateChanged);
}

std::optional<ColorFallbackReason> GFNStreamController::colorFallbackReason(const DecodedVideoFormat &format) const
{
    const StreamColorMode requested = m_colorState.requestedMode;
    // Tested before the detected mode, so it wins: an sdr10 request decoded in software as sdr8
    // gives softwareDecoder, not decoderReturned8Bit.
    if (format.decoderPath == VideoDecoderPath::softwareI420)
        return ColorFallbackReason::softwareDecoder;
    switch (format.mode) {
    case DetectedColorMode::unknown8Bit:
    case DetectedColorMode::unknown10Bit:
        return ColorFallbackReason::missingColorMetadata;
    case DetectedColorMode::sdr8:
        // The same 8-bit result is put down to the decoder after an sdr10 request, but to the
        // server after an hdr10 one.
        if (requested == StreamColorMode::sdr10)
            return ColorFallbackReason::decoderReturned8Bit;
        if (requested == StreamColorMode::hdr10)
            return ColorFallbackReason::serverReturnedSDR;
        return std::nullopt;
    case DetectedColorMode::sdr10:
        // Ten bits without HDR falls short only of an hdr10 request; for sdr8 or sdr10 it is no
        // fallback.
        if (requested == StreamColorMode::hdr10)
            return ColorFallbackReason::serverReturnedSDR;
        return std::nullopt;
    case DetectedColorMode::hdr10:
        return std::nullopt;
    }
    return std::nullopt;
}

void GFNStreamController::applyDecodedVideoFormat(const DecodedVideoFormat &format)
{
    // A missing bit depth is logged as -1 and missing colour tags as nil.
    qCInfo(lcVideoColor).noquote()
        << QStringLiteral("decoded mode=%1 path=%2 %3x%4 pixelFormat=%5 bitDepth=%6 transfer=%7 primaries=%8 "
                          "matrix=%9 range=%10")
               .arg(rawValue(format.mode), decoderPathName(format.decoderPath))
               .arg(format.width)
               .arg(format.height)
               .arg(format.pixelFormatName)
               .arg(format.bitDepth.value_or(-1))
               .arg(orNil(format.transferFunction), orNil(format.colorPrimaries), orNil(format.yCbCrMatrix),
                    orNil(format.colorRange));
    // In-place updates of the record: each one is announced, changed or not.
    m_colorState.detectedMode = format.mode;
    // Directly connected slots run here with the new mode but the previous chroma format and
    // fallback reason; the three agree only at the last signal.
    Q_EMIT colorStateChanged();
    m_colorState.decodedChromaFormat = format.chromaFormat();
    Q_EMIT colorStateChanged();
    // Overwrites any earlier reason, even with none: a serverReturnedSDR set during negotiation
    // disappears once an hdr10 picture is decoded in hardware.
    m_colorState.fallbackReason = colorFallbackReason(format);
    Q_EMIT colorStateChanged();
}

void GFNStreamController::applyNegotiatedHdrMode(int hdrMode)
{
    qCInfo(lcVideoColor).noquote() << QStringLiteral("negotiated gameSessionHdrMode=%1").arg(hdrMode);
    if (hdrMode != 0) {
        m_colorState.negotiatedMode = StreamColorMode::hdr10;
    } else if (m_colorState.requestedMode == StreamColorMode::hdr10) {
        // The first reason stands, for example softwareDecoder from a decoded frame. Nothing has
        // changed then, so no signal is sent.
        if (m_colorState.fallbackReason)
            return;
        m_colorState.fallbackReason = ColorFallbackReason::serverReturnedSDR;
    } else {
        // Zero only rules out HDR, so an sdr10 request counts as negotiated at sdr10.
        m_colorState.negotiatedMode = m_colorState.requestedMode;
    }
    Q_EMIT colorStateChanged();
}

} // namespace veltrana
