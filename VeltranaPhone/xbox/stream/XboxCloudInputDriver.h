#pragma once

#include "VeltranaPhone/xbox/stream/XboxCloudInputWorker.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana::xbox {

class XboxCloudWebRTCTransport;

// The main-thread face of Xbox input for one stream: whether input is ready, the in-game menu
// handler, and the attachment of the worker to the stream's data channels. Detaching (the
// runtime's stop) and release both leave the worker reset, so every controller is announced as
// gone, silenced and has its player light back before the call returns.
class XboxCloudInputDriver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    using DisplayDimensionsProvider = std::function<std::optional<XboxCloudDisplayDimensions>()>;

    XboxCloudInputDriver(std::unique_ptr<XboxCloudInputWorker> worker,
                         DisplayDimensionsProvider displayDimensionsProvider, QObject *parent = nullptr);
    ~XboxCloudInputDriver() override;

    [[nodiscard]] bool isReady() const { return m_isReady; }
    [[nodiscard]] const std::function<void()> &menuToggleHandler() const { return m_menuToggleHandler; }
    void setMenuToggleHandler(std::function<void()> handler);

    // Starts a new attachment: the worker sends over `sink` and reports readiness for it alone.
    void attach(XboxCloudInputDataSink sink);
    void setControlChannelOpen(bool open);
    void detach();

    // The stream's transport, held weakly, and what the driver observes of it until detach.
    void setTransport(XboxCloudWebRTCTransport *transport, std::vector<QMetaObject::Connection> observers = {});
    [[nodiscard]] XboxCloudWebRTCTransport *transport() const;

    [[nodiscard]] std::uint64_t attachmentGeneration() const { return m_attachmentGeneration; }
    [[nodiscard]] XboxCloudInputWorker &worker() { return *m_worker; }

signals:
    void isReadyChanged();
    void menuToggleHandlerChanged();

private:
    void setReady(bool ready);
    void releaseAttachment();

    bool m_isReady = false;
    std::function<void()> m_menuToggleHandler;
    QPointer<QObject> m_transport; // weak: the runtime owns the transport
    DisplayDimensionsProvider m_displayDimensionsProvider;
    std::unique_ptr<XboxCloudInputWorker> m_worker;
    std::vector<QMetaObject::Connection> m_observerTokens;
    std::uint64_t m_attachmentGeneration = 0;
    bool m_hasDecodedVideo = false;
};

} // namespace veltrana::xbox
