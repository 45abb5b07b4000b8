#pragma once

#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"

namespace veltrana {

// Builds the process-wide artwork objects once at start-up, after the application object exists
// and before any screen asks for artwork: the fetcher with its URL cache (the only moment its
// configuration can still take effect), the pipeline, the resume notifier and both prefetchers.
// They live as long as the application object.
void configureSharedArtwork(ArtworkImageFetcher::Configuration configuration = {});

} // namespace veltrana
