#include "VeltranaPhone/core/FreedMemoryReturn.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltrana {

namespace {

void trimEveryArena()
{
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

} // namespace

void giveLargeBlocksTheirOwnPages(std::size_t threshold)
{
#if defined(__GLIBC__)
    // Setting the threshold also stops glibc moving it.
    (void)mallopt(M_MMAP_THRESHOLD, int(threshold));
#else
    (void)threshold;
#endif
}

FreedMemoryReturn::FreedMemoryReturn(std::chrono::milliseconds delay, GiveBack giveBack, QObject *parent)
    : QObject(parent), m_giveBack(giveBack ? std::move(giveBack) : GiveBack(trimEveryArena))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(delay);
    connect(&m_delay, &QTimer::timeout, this, &FreedMemoryReturn::giveBack);
}

void FreedMemoryReturn::giveBack()
{
    // The task holds its own copy: it may still run after this object is gone.
    QThreadPool::globalInstance()->start([giveBack = m_giveBack] { giveBack(); });
}

} // namespace veltrana
