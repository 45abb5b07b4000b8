/*
 * Supplies the process-wide objects behind the audio device: its two threads, the shared session
 * and the device itself. Each is made on first use and kept until the process ends. Creating the
 * device first obtains the session, which is built on the main thread, and then the threads.
 */
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"
#include "VeltranaPhone/platform/audio/QtAudioSession.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace veltrana {

namespace {

// A process-wide thread with an event loop and a context object living on it; never stopped.
QObject *startContextThread(const QString &name)
{
    auto *thread = new QThread;
    thread->setObjectName(name);
    thread->start();
    auto *context = new QObject;
    // The context has to live on the new thread, since calls invoked on it run in the event loop
    // of the thread it belongs to.
    context->moveToThread(thread);
    return context;
}

} // namespace

CloudAudioDeviceThreads CloudAudioDeviceThreads::audioThread()
{
    static QObject *audio = startContextThread(QStringLiteral("com.brenhallow.Veltrana2.audio"));
    static QObject *recovery = startContextThread(QStringLiteral("com.brenhallow.Veltrana2.audio-route-recovery"));
    CloudAudioDeviceThreads threads;
    threads.run = [](AudioTask task) {
        // A blocking queued call to the current thread would deadlock, so nested calls run
        // directly.
        if (QThread::currentThread() == audio->thread())
            task();
        else
            QMetaObject::invokeMethod(audio, std::move(task), Qt::BlockingQueuedConnection);
    };
    threads.dispatch = [](AudioTask task) { QMetaObject::invokeMethod(audio, std::move(task), Qt::QueuedConnection); };
    // The timer is created on the recovery thread because it needs a running event loop there; the
    // task also runs on that thread, not on the audio thread.
    threads.after = [](std::chrono::milliseconds delay, AudioTask task) {
        QMetaObject::invokeMethod(
            recovery, [delay, task = std::move(task)] { QTimer::singleShot(delay, recovery, task); }, Qt::QueuedConnection);
    };
    return threads;
}

std::shared_ptr<AudioSession> sharedAudioSession()
{
    static std::once_flag once;
    static std::shared_ptr<AudioSession> *session = nullptr;
    std::call_once(once, [] {
        // Device notifications arrive on the thread the session lives on: the main thread.
        const auto make = [] { session = new std::shared_ptr<AudioSession>(std::make_shared<QtAudioSession>()); };
        QCoreApplication *app = QCoreApplication::instance();
        // Without an application object the session is made on the calling thread. Otherwise the
        // caller waits, so the main thread must be processing events.
        if (!app || QThread::currentThread() == app->thread())
            make();
        else
            QMetaObject::invokeMethod(app, make, Qt::BlockingQueuedConnection);
    });
    return *session;
}

std::shared_ptr<CloudAudioDevice> CloudAudioDevice::shared()
{
    static std::once_flag once;
    static std::shared_ptr<CloudAudioDevice> *device = nullptr;
    std::call_once(once, [] {
        device = new std::shared_ptr<CloudAudioDevice>(
            std::make_shared<CloudAudioDevice>(sharedAudioSession(), CloudAudioDeviceThreads::audioThread()));
    });
    return *device;
}

void bindCloudAudioDevice()
{
    // Hands over a function instead of a device, so binding does not itself create one; that
    // happens when the function is called.
    bindSharedAudioDevice([] { return std::static_pointer_cast<rtc::AudioDevice>(CloudAudioDevice::shared()); });
}

} // namespace veltrana
