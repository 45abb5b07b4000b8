#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>

namespace veltrana {

// Gives the memory malloc keeps freed back to the system a while after frees begin, and again
// each such while as long as they go on. Decoded pictures are made on worker threads and freed
// on the main thread, so what a cache lets go of lands in the workers' arenas, scattered between
// live blocks, where malloc never returns it by itself: scrolling the store grid again grew the
// resident size by about 25 MiB a pass with the heap in use flat. The trim walks every arena,
// which takes milliseconds, so it runs on a worker; nothing runs while nobody frees anything.
class FreedMemoryReturn final : public QObject
{
public:
    using GiveBack = std::function<void()>;

    // `giveBack` defaults to malloc_trim where glibc provides it, and to nothing elsewhere.
    explicit FreedMemoryReturn(std::chrono::milliseconds delay = std::chrono::seconds(1), GiveBack giveBack = {},
                               QObject *parent = nullptr);

    // Much was freed: give it back after the delay. Later frees before then go with it: a cache
    // that turns over without a pause (art still loading after a scroll) is still trimmed.
    void noteFreed()
    {
        if (!m_delay.isActive())
            m_delay.start();
    }
    [[nodiscard]] bool isWaiting() const { return m_delay.isActive(); }

private:
    void giveBack();

    QTimer m_delay;
    GiveBack m_giveBack;
};

// From here on, every block of `threshold` bytes or more gets pages of its own, which go back to
// the system the moment it is freed, whichever thread frees it. glibc would otherwise raise that
// threshold to the largest block freed so far, so that after the first few pictures every decoded
// box art (half a mebibyte) is carved out of the heap of the worker that decoded it, and left
// there, between live blocks, once the main thread lets it go: a second pass over the store grid
// grew the resident size by 14 MiB with the heap in use up 5. The stream's pictures come from
// pools, so the pages cost the video path nothing. Call it once, before the threads start.
void giveLargeBlocksTheirOwnPages(std::size_t threshold = std::size_t(256) * 1024);

} // namespace veltrana
