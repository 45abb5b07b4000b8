/*
 * Creates the shared artwork objects in one go, the pipeline ahead of the prefetchers that use it
 * by default.
 */
#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"

#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"
#include "VeltranaPhone/gfn/artwork/SharedArtworkImageLoader.h"

#include <QCoreApplication>

namespace veltrana {

void configureSharedArtwork(ArtworkImageFetcher::Configuration configuration)
{
    Q_ASSERT(QCoreApplication::instance());
    // Comes before the first `shared()` call below, which would otherwise build the fetcher
    // without this configuration.
    ArtworkImageFetcher::configureShared(std::move(configuration));
    (void)ArtworkImageFetcher::shared();
    (void)ArtworkImagePipeline::shared();
    (void)ArtworkLoadingNotifier::shared();
    (void)HeroArtPrefetcher::shared();
    (void)BoxArtPrefetcher::shared();
}

} // namespace veltrana
