#pragma once

namespace veltrana {

// libavcodec and libavutil, with the hundred libraries behind them (every encoder FFmpeg was built
// with), are loaded when a stream first needs a decoder rather than before the first frame of the
// window: the app does not link them, and the FFmpeg functions it calls are defined in
// FFmpegOnDemand.cpp, each forwarding to the library's own once it is loaded. Without the library
// they fail as FFmpeg does (no decoder found, an allocation that gave nothing, an error code), and
// the decoder chain reports that as it reports any decoder that cannot open.

// Whether libavcodec and libavutil are (or now could be) loaded.
[[nodiscard]] bool ffmpegAvailable();

} // namespace veltrana
