// Artwork as an image server (or anything between) sends it, through the thumbnail decoder: the
// first two bytes are the size asked for, the rest the body. Whatever the header claims, what
// comes back is no larger than asked.
#include "FuzzInput.h"

#include "VeltranaPhone/gfn/artwork/ArtworkThumbnailDecoder.h"
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <algorithm>

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    const qint64 asked = 1 + input.u16() % 2048;
    try {
        const QImage image = decodeThumbnail(input.rest(), 200, asked);
        if (std::max(image.width(), image.height()) > asked)
            __builtin_trap();
    } catch (const ArtworkPipelineError &) {
    }
    return 0;
}
