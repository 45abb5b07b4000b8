/*
 * Helpers the artwork classes share: texts for policies and error kinds, the test a URL must pass
 * before it is loaded, and the key of one image.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

namespace veltrana {

QString rawValue(ArtworkNetworkCachePolicy policy)
{
    return policy == ArtworkNetworkCachePolicy::shared ? QStringLiteral("shared") : QStringLiteral("ephemeral");
}

bool isLoadableArtworkURL(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty();
}

QString artworkCacheKey(const QUrl &url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy)
{
    // One URL under one policy at 640 and 1920 gives two keys that differ only in their last part.
    return rawValue(policy) + QLatin1Char('#') + url.toString(QUrl::FullyEncoded) + QLatin1Char('#')
        + QString::number(maxPixelSize);
}

namespace {

QString kindName(ArtworkPipelineError::Kind kind)
{
    switch (kind) {
    case ArtworkPipelineError::Kind::invalidResponse:
        return QStringLiteral("invalidResponse");
    case ArtworkPipelineError::Kind::decodeFailed:
        return QStringLiteral("decodeFailed");
    case ArtworkPipelineError::Kind::insecureURL:
        return QStringLiteral("insecureURL");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn about
    // an unhandled kind.
    return {};
}

} // namespace

ArtworkPipelineError::ArtworkPipelineError(Kind kind) : Error(kindName(kind)), m_kind(kind) {}

} // namespace veltrana
