// A serial queue owned by the application object goes while that object is being destroyed,
// when events posted to other threads are no longer delivered. The process must still end: run
// under CTest's time-out, a hang fails it.
#include "VeltranaPhone/core/Worker.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<bool> ranBeforeQuit{false};

class QueueOwner final : public QObject
{
public:
    using QObject::QObject;
    std::unique_ptr<veltrana::SerialQueue> queue = std::make_unique<veltrana::SerialQueue>(QStringLiteral("teardown"));
};

} // namespace

int main(int argc, char *argv[])
{
    {
        QCoreApplication app(argc, argv);
        auto *owner = new QueueOwner(&app);
        owner->queue->dispatch([] { ranBeforeQuit = true; });
        QTimer::singleShot(50, &app, [] { QCoreApplication::quit(); });
        if (QCoreApplication::exec() != 0)
            return 1;
    }
    std::puts(ranBeforeQuit ? "the queue ended with the application" : "work dispatched while running never ran");
    return ranBeforeQuit ? 0 : 1;
}
