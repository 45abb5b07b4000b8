#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltrana {

// Box art is drawn at 640 pixels and hero banners at 1920; anything above 640 counts as hero art,
// so the two keep separate memory budgets.
enum class ArtworkKind { boxArt, heroArt };

[[nodiscard]] constexpr ArtworkKind artworkKind(qint64 maxPixelSize)
{
    return maxPixelSize > 640 ? ArtworkKind::heroArt : ArtworkKind::boxArt;
}

// What the application is doing, as far as artwork memory goes; sent by the shell's memory
// life-cycle coordinator, one at a time and in the order the moments happened.
enum class ArtworkMemoryEvent { foreground, streamOpening, streaming, background, memoryWarning };

// Which network session and HTTP cache a load goes through.
enum class ArtworkNetworkCachePolicy { shared, ephemeral };

[[nodiscard]] QString rawValue(ArtworkNetworkCachePolicy policy);

// Artwork addresses come from the service's replies; only an HTTPS URL with a host is loaded, so
// no picture (nor what its request says about the user) travels in the clear.
[[nodiscard]] bool isLoadableArtworkURL(const QUrl &url);

// One key per policy, URL and pixel size: the same URL at another size is another image.
[[nodiscard]] QString artworkCacheKey(const QUrl &url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy);

// A load that gave no usable image: refused before it was sent, or answered with none. The cases
// carry no text of their own.
class ArtworkPipelineError : public Error
{
public:
    enum class Kind {
        invalidResponse, // HTTP status outside 200...299
        decodeFailed, // not an image we can read, or one we refuse to decode
        insecureURL, // not an HTTPS URL: never fetched
    };

    explicit ArtworkPipelineError(Kind kind);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    bool operator==(const ArtworkPipelineError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Fetches and decodes one image, its longest side at most `maxPixelSize`. Must not touch the
// pipeline; ends with CancellationError (or the transport's cancellation) when the token fires.
using ArtworkLoader = std::function<QCoro::Task<QImage>(QUrl url, qint64 maxPixelSize, CancellationToken token)>;

} // namespace veltrana
