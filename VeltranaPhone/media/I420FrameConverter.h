#pragma once

#include "VeltranaPhone/media/RendererVideoFrame.h"

#include <memory>

namespace veltrana {

// Makes a software-decoded I420 picture something the display layer takes. Our display draws
// the three planes as they are, so no two-plane copy is made: the picture is only wrapped.
class I420FrameConverter
{
public:
    // The picture's own planes behind a display buffer that holds them (and so the decoder's
    // output) until the last reference goes: nothing copied, nothing allocated but the wrapper.
    // None for an empty or malformed picture.
    [[nodiscard]] static PixelBufferRef present(std::shared_ptr<const I420Buffer> buffer);
};

} // namespace veltrana
