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

namespace {

bool withinSourceLimits(QSize size)
{
    return size.isValid() && size.width() <= artworkMaximumSourceSide && size.height() <= artworkMaximumSourceSide
           && qint64(size.width()) * size.height() <= artworkMaximumSourcePixels;
}

} // namespace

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
    if (!withinSourceLimits(source))
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed);

    const QSize target = thumbnailSize(source, maxPixelSize);
    if (target != source)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed);
    // The header's size is a reader's word, not a promise: Qt's GIF reader gives the logical
    // screen's width with the first frame's height, then decodes the whole screen, and a reader
    // that cannot scale as it decodes scales what it got to the size asked, whatever it got. A
    // picture larger than the header said is held to the same limits and scaled to what was
    // asked; one turned upright by its orientation tag only trades its sides.
    if (image.size() != target) {
        if (!withinSourceLimits(image.size()))
            throw ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed);
        const QSize bounded = thumbnailSize(image.size(), maxPixelSize);
        if (bounded != image.size())
            image = image.scaled(bounded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace veltrana
