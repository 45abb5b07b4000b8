/*
 * Wraps a decoder's AVFrame in a reference of its own and reads depth, layout, colour tags and HDR
 * metadata once, at construction; size, planes and strides are read from the held frame on each
 * call.
 */
#include "VeltranaPhone/media/DecodedVideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace veltrana {

DecodedVideoFrame::DecodedVideoFrame(const AVFrame *frame)
    : m_frame(av_frame_clone(frame), [](const AVFrame *f) {
          // av_frame_free wants a pointer to a non-const pointer, and clears this local copy.
          AVFrame *owned = const_cast<AVFrame *>(f);
          av_frame_free(&owned);
      })
{
    const auto *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (descriptor) {
        m_bitDepth = descriptor->comp[0].depth;
        // In NV12 and P010, U and V lie in the same plane; in I420 they have one each.
        m_layout = descriptor->nb_components >= 3 && descriptor->comp[1].plane == descriptor->comp[2].plane
            ? DecodedPixelLayout::semiPlanar420
            : DecodedPixelLayout::planar420;
    }
    m_color.primaries = frame->color_primaries;
    m_color.transfer = frame->color_trc;
    m_color.matrix = frame->colorspace;
    // An unspecified range counts as limited.
    m_color.fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    m_masteringDisplay = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA) != nullptr;
    m_contentLightLevel = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL) != nullptr;
}

int DecodedVideoFrame::width() const
{
    return m_frame->width;
}

int DecodedVideoFrame::height() const
{
    return m_frame->height;
}

const std::uint8_t *DecodedVideoFrame::plane(int index) const
{
    return m_frame->data[index];
}

int DecodedVideoFrame::stride(int index) const
{
    return m_frame->linesize[index];
}

} // namespace veltrana
