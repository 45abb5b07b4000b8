#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace veltrana {

// Images whose declared size passes either limit are refused before a single pixel is decoded:
// a few hundred bytes of hostile PNG can declare a picture that would need gigabytes.
inline constexpr int artworkMaximumSourceSide = 16'384;
inline constexpr qint64 artworkMaximumSourcePixels = 50'000'000;

// Decodes `body` straight into a bitmap whose longest side is at most `maxPixelSize` (at least 1;
// smaller images are not enlarged), upright per the image's orientation tag. `httpStatus` is 0
// for a response that is not HTTP. Throws ArtworkPipelineError (invalidResponse for a status
// outside 200...299, decodeFailed for anything not decodable or refused). Synchronous; meant
// for a worker thread.
[[nodiscard]] QImage decodeThumbnail(const QByteArray &body, int httpStatus, qint64 maxPixelSize);

// The size the decoded thumbnail of a `source`-sized image has at `maxPixelSize`.
[[nodiscard]] QSize thumbnailSize(QSize source, qint64 maxPixelSize);

} // namespace veltrana
