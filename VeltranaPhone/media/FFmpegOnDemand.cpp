/*
 * Defines the FFmpeg functions the app calls as thin forwarders, so that the app links without
 * FFmpeg. The first forwarder called, or ffmpegAvailable(), makes libraries() open both shared
 * libraries, once per process. Each forwarder then looks up its own symbol through resolve() on
 * its first call and keeps the pointer, null included, in a function-local static. A call whose
 * library or symbol is absent gives its fallback result instead of crashing, so callers need
 * nothing beyond their usual FFmpeg error handling.
 */
#include "VeltranaPhone/media/FFmpegOnDemand.h"

#include "VeltranaPhone/core/Logging.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <QByteArray>

#include <cerrno>
#include <mutex>

#include <dlfcn.h>

namespace veltrana {

namespace {

// Two steps are needed because # does not expand its argument: used directly, it would yield the
// text LIBAVCODEC_VERSION_MAJOR. Through the outer macro, a major of 60, say, becomes "60" and
// joins the literal before it as "libavcodec.so.60".
#define VELTRANA_STRINGIFY_(x) #x
#define VELTRANA_STRINGIFY(x) VELTRANA_STRINGIFY_(x)

// The major versions these headers belong to: another one has another ABI.
constexpr const char *avcodecName = "libavcodec.so." VELTRANA_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char *avutilName = "libavutil.so." VELTRANA_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

// Handles from dlopen, each null when its library did not load. Nothing here closes them, which
// keeps the function pointers cached by the forwarders valid.
struct Libraries
{
    void *avcodec = nullptr;
    void *avutil = nullptr;
};

const Libraries &libraries()
{
    static Libraries loaded;
    static std::once_flag once;
    // Concurrent first callers wait here until both attempts are over, so none sees a half-filled
    // struct. Each pair holds the address of a field, so writing through `handle` fills `loaded`
    // itself. A failed dlopen does not throw, so the flag is spent either way: a library that was
    // missing once is not tried again until the process restarts.
    std::call_once(once, [] {
        // avutil first: avcodec needs it, and a failure then names the library that is missing.
        for (auto [name, handle] : {std::pair{avutilName, &loaded.avutil}, std::pair{avcodecName, &loaded.avcodec}}) {
            *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!*handle)
                qCWarning(lcVideo).noquote() << "FFmpeg unavailable, no H.265 or AV1 decoding:" << dlerror();
        }
    });
    return loaded;
}

// The pointer to member lets a macro argument pick the library. Gives null when that library is
// not loaded or lacks the symbol. Looking the name up through the handle, not the global scope,
// finds the library's own function; the forwarder of the same name in this program could otherwise
// be found and call itself.
template <typename Function> Function *resolve(void *Libraries::*library, const char *name)
{
    void *handle = libraries().*library;
    return handle ? reinterpret_cast<Function *>(dlsym(handle, name)) : nullptr;
}

} // namespace

bool ffmpegAvailable()
{
    // Asking loads the libraries if nothing has yet. Both must be there, since forwarders resolve
    // separately: with avutil alone, frames could be allocated but no decoder found.
    return libraries().avcodec && libraries().avutil;
}

} // namespace veltrana

// Each forwards to the loaded library's function of the same name, looked up once; `failure` is
// what the call gives without the library. The declarations from FFmpeg's headers above make the
// compiler check every signature.
#define VELTRANA_FORWARD(library, result, name, parameters, arguments, failure)                                     \
    extern "C" result name parameters                                                                               \
    {                                                                                                               \
        static auto *const function = veltrana::resolve<result parameters>(&veltrana::Libraries::library, #name); \
        if (!function)                                                                                              \
            return failure;                                                                                         \
        return function arguments;                                                                                  \
    }

// Without the library these do nothing, so a pointer passed to a free function is not reset to
// null as FFmpeg would do. That leaks nothing obtained through the forwarders, whose allocators
// gave null as well.
#define VELTRANA_FORWARD_VOID(library, name, parameters, arguments)                                                 \
    extern "C" void name parameters                                                                                 \
    {                                                                                                               \
        static auto *const function = veltrana::resolve<void parameters>(&veltrana::Libraries::library, #name);   \
        if (function)                                                                                               \
            function arguments;                                                                                     \
    }

// An FFmpeg function newly called by the app needs a line here, under the library that exports it.
// The fallback must be a value callers already take for failure: null for pointers, a negative
// AVERROR for int results. For avcodec_receive_frame, ENOSYS matters because AVERROR(EAGAIN) would
// read as "send more input" and AVERROR_EOF as a normal end. When av_buffer_create falls back to
// null, `release` is not run, so the caller still owns `data`.
VELTRANA_FORWARD(avcodec, const AVCodec *, avcodec_find_decoder_by_name, (const char *name), (name), nullptr)
VELTRANA_FORWARD(avcodec, const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
VELTRANA_FORWARD(avcodec, const AVCodecHWConfig *, avcodec_get_hw_config, (const AVCodec *codec, int index),
                 (codec, index), nullptr)
VELTRANA_FORWARD(avcodec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec), nullptr)
VELTRANA_FORWARD_VOID(avcodec, avcodec_free_context, (AVCodecContext * *context), (context))
VELTRANA_FORWARD(avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec *codec, AVDictionary **options),
                 (context, codec, options), AVERROR(ENOSYS))
VELTRANA_FORWARD(avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket *packet),
                 (context, packet), AVERROR(ENOSYS))
VELTRANA_FORWARD(avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame *frame), (context, frame),
                 AVERROR(ENOSYS))
VELTRANA_FORWARD(avcodec, AVPacket *, av_packet_alloc, (void), (), nullptr)
VELTRANA_FORWARD_VOID(avcodec, av_packet_free, (AVPacket * *packet), (packet))
VELTRANA_FORWARD(avcodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size), AVERROR(ENOMEM))

VELTRANA_FORWARD(avutil, AVFrame *, av_frame_alloc, (void), (), nullptr)
VELTRANA_FORWARD_VOID(avutil, av_frame_free, (AVFrame * *frame), (frame))
VELTRANA_FORWARD_VOID(avutil, av_frame_unref, (AVFrame * frame), (frame))
VELTRANA_FORWARD_VOID(avutil, av_frame_move_ref, (AVFrame * destination, AVFrame *source), (destination, source))
VELTRANA_FORWARD(avutil, AVFrame *, av_frame_clone, (const AVFrame *source), (source), nullptr)
VELTRANA_FORWARD(avutil, int, av_frame_copy_props, (AVFrame * destination, const AVFrame *source),
                 (destination, source), AVERROR(ENOSYS))
VELTRANA_FORWARD(avutil, AVFrameSideData *, av_frame_get_side_data,
                 (const AVFrame *frame, enum AVFrameSideDataType type), (frame, type), nullptr)
VELTRANA_FORWARD(avutil, AVMasteringDisplayMetadata *, av_mastering_display_metadata_create_side_data,
                 (AVFrame * frame), (frame), nullptr)
VELTRANA_FORWARD(avutil, AVContentLightMetadata *, av_content_light_metadata_create_side_data, (AVFrame * frame),
                 (frame), nullptr)
VELTRANA_FORWARD(avutil, const AVPixFmtDescriptor *, av_pix_fmt_desc_get, (enum AVPixelFormat format), (format),
                 nullptr)
VELTRANA_FORWARD(avutil, int, av_hwframe_transfer_data, (AVFrame * destination, const AVFrame *source, int flags),
                 (destination, source, flags), AVERROR(ENOSYS))
VELTRANA_FORWARD(avutil, int, av_hwdevice_ctx_create,
                 (AVBufferRef * *device, enum AVHWDeviceType type, const char *name, AVDictionary *options, int flags),
                 (device, type, name, options, flags), AVERROR(ENOSYS))
VELTRANA_FORWARD(avutil, int, av_dict_set, (AVDictionary * *dictionary, const char *key, const char *value, int flags),
                 (dictionary, key, value, flags), AVERROR(ENOMEM))
VELTRANA_FORWARD_VOID(avutil, av_dict_free, (AVDictionary * *dictionary), (dictionary))
VELTRANA_FORWARD(avutil, AVBufferRef *, av_buffer_create,
                 (uint8_t * data, size_t size, void (*release)(void *opaque, uint8_t *data), void *opaque, int flags),
                 (data, size, release, opaque, flags), nullptr)
