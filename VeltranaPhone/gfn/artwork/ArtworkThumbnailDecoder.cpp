#include "VeltranaPhone/gfn/artwork/ArtworkThumbnailDecoder.h"

#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace veltrana {

QSize thumbnailSize(QSize source, qint64 maxPixelSize)
{
    const qint64 limit = std::max<qint64>(1, maxPixelSize);
    const qint64 longest = std::max(source.width(), source.height());
    if (longest <= limit)
        return source;
    const double scale = double(limit) / double(longest);
    const auto side = [scale, limit](int length) {
        return int(std::clamp<qint64>(std::llround(length * scale), 1, limit));
    };
    return QSize(side(source.width()), side(source.height()));
}

QImage decodeThumbnail(const QByteArray &body, int httpStatus, qint64 maxPixelSize)
{
    if (httpStatus != 0 && (httpStatus < 200 || httpStatus > 299))
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::invalidResponse);

    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed);

    // The header's size decides before any pixel is decoded; a format that cannot say is refused,
    // since nothing would bound what it allocates.
    const QSize source = reader.size();
    if (!source.isValid() || source.width() > artworkMaximumSourceSide || source.height() > artworkMaximumSourceSide
        || qint64(source.width()) * source.height() > artworkMaximumSourcePixels)
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed);

    const QSize target = thumbnailSize(source, maxPixelSize);
    if (target != source)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed);
    return image;
}

} // namespace veltrana
