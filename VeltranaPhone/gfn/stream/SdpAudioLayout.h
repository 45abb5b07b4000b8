#pragma once

#include <QString>

#include <optional>

// Rewrites of the answer's audio: bandwidth and stereo Opus, and the choice between a received-
// only multi-channel section (when the server offers 5.1 or 7.1) and the answer's own audio
// without redundant-audio payloads.
namespace veltrana::sdp {

struct MultiChannelOpus
{
    QString payloadType;
    QString encoding; // "multiopus/48000/6" or "multiopus/48000/8"
    QString formatParameters; // possibly empty

    bool operator==(const MultiChannelOpus &) const = default;
};

[[nodiscard]] QString applyBandwidthAndStereo(const QString &sdp, qint64 videoKbps, qint64 audioKbps);

[[nodiscard]] std::optional<MultiChannelOpus> findMultiChannelOpus(const QString &sdp);
// 6 or 8 for a multi-channel offer, else 2.
[[nodiscard]] qint64 audioChannelCount(const QString &offer);

[[nodiscard]] QString applyAudioLayout(const QString &answer, const QString &offer);
[[nodiscard]] QString buildSurroundAudioSection(const QString &answer, const MultiChannelOpus &opus,
                                                const QString &offer, const QString &separator);
[[nodiscard]] QString removeRedFromFirstAudio(const QString &answer, const QString &separator);

} // namespace veltrana::sdp
