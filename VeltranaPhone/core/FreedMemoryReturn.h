#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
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

} // namespace veltrana
