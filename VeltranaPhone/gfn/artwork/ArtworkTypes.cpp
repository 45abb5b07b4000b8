#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

namespace veltrana {

QString rawValue(ArtworkNetworkCachePolicy policy)
{
    return policy == ArtworkNetworkCachePolicy::shared ? QStringLiteral("shared") : QStringLiteral("ephemeral");
}

QString artworkCacheKey(const QUrl &url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy)
{
    return rawValue(policy) + QLatin1Char('#') + url.toString(QUrl::FullyEncoded) + QLatin1Char('#')
        + QString::number(maxPixelSize);
}

ArtworkPipelineError::ArtworkPipelineError(Kind kind)
    : Error(kind == Kind::invalidResponse ? QStringLiteral("invalidResponse") : QStringLiteral("decodeFailed")),
      m_kind(kind)
{
}

} // namespace veltrana
