/*
 * Connects a stream to the input worker and mirrors the worker's readiness on the main thread.
 * Each attach or detach raises a generation number, and a readiness report counts only while its
 * number is current. Attaching and resetting wait for the worker to finish, whereas control
 * channel changes are handed over without waiting.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudInputDriver.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace veltrana::xbox {

XboxCloudInputDriver::XboxCloudInputDriver(std::unique_ptr<XboxCloudInputWorker> worker,
                                           DisplayDimensionsProvider displayDimensionsProvider, QObject *parent)
    : QObject(parent), m_displayDimensionsProvider(std::move(displayDimensionsProvider)), m_worker(std::move(worker))
{
}

XboxCloudInputDriver::~XboxCloudInputDriver()
{
    if (const QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
        qCCritical(lcXboxWebRTC) << "[XboxInput] Input driver released off the main thread";
    // Done in the destructor body, while m_worker still exists.
    releaseAttachment();
}

void XboxCloudInputDriver::setMenuToggleHandler(std::function<void()> handler)
{
    // Functions do not compare: every assignment is a change.
    m_menuToggleHandler = std::move(handler);
    emit menuToggleHandlerChanged();
}

void XboxCloudInputDriver::attach(XboxCloudInputDataSink sink)
{
    const std::uint64_t generation = ++m_attachmentGeneration;
    QPointer<XboxCloudInputDriver> self = this;
    auto readinessChanged = [self, generation](std::uint64_t reported, bool ready) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // Posted to the application object because the driver may be gone when the call runs;
            // the QPointer then reads null and the report is ignored.
            QMetaObject::invokeMethod(
                app,
                [self, generation, reported, ready] {
                    // A report of an attachment that has since ended changes nothing.
                    if (self && reported == generation && self->m_attachmentGeneration == generation)
                        self->setReady(ready);
                },
                Qt::QueuedConnection);
        }
    };
    // The lambda refers to locals of this function, which is sound only because performSync waits
    // for it to finish.
    m_worker->performSync([this, generation, &sink, &readinessChanged] {
        m_worker->attach(generation, std::move(sink), std::move(readinessChanged));
    });
}

void XboxCloudInputDriver::setTransport(XboxCloudWebRTCTransport *transport, std::vector<QMetaObject::Connection> observers)
{
    // Old connections are cut before the new list replaces them; detach passes no list, so it ends
    // all observing.
    for (const QMetaObject::Connection &observer : std::as_const(m_observerTokens))
        QObject::disconnect(observer);
    m_transport = transport;
    m_observerTokens = std::move(observers);
}

XboxCloudWebRTCTransport *XboxCloudInputDriver::transport() const
{
    // The cast holds because setTransport, the one place that stores the pointer, accepts only
    // this type. The result is null once the transport is destroyed.
    return static_cast<XboxCloudWebRTCTransport *>(m_transport.data());
}

void XboxCloudInputDriver::setControlChannelOpen(bool open)
{
    m_worker->performAsync([worker = m_worker.get(), open] { worker->setControlChannelOpen(open); });
}

void XboxCloudInputDriver::detach()
{
    // Raised first, so that a ready report already queued no longer matches and cannot undo the
    // setReady(false) below.
    ++m_attachmentGeneration;
    setTransport(nullptr);
    releaseAttachment();
    m_hasDecodedVideo = false;
    setReady(false);
}

void XboxCloudInputDriver::releaseAttachment()
{
    // The main thread waits, so the worker is quiet and every pad is given back on return.
    m_worker->performSync([worker = m_worker.get()] { worker->reset(); });
}

void XboxCloudInputDriver::setReady(bool ready)
{
    if (m_isReady == ready)
        return;
    m_isReady = ready;
    emit isReadyChanged();
}

} // namespace veltrana::xbox
