#pragma once

#include "VeltranaPhone/xbox/session/XboxCloudSessionAPI.h"

#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrana::xbox {

// Names one cloud session of a stream without exposing the service's session path.
struct XboxCloudStreamSessionToken
{
    QUuid identifier;

    [[nodiscard]] static XboxCloudStreamSessionToken make() { return {QUuid::createUuid()}; }
    [[nodiscard]] QString description() const { return QStringLiteral("XboxCloudStreamSessionToken(identifier: <redacted>)"); }

    friend bool operator==(const XboxCloudStreamSessionToken &, const XboxCloudStreamSessionToken &) = default;
    friend bool operator<(const XboxCloudStreamSessionToken &a, const XboxCloudStreamSessionToken &b)
    {
        return a.identifier < b.identifier;
    }
};

// The two session calls the lifecycle client makes, so that tests can play the service.
class XboxCloudSessionLifecycleAPI
{
public:
    virtual ~XboxCloudSessionLifecycleAPI() = default;
    virtual QCoro::Task<XboxCloudSessionHandle> createSession(XboxCloudSessionCreateRequest request) = 0;
    virtual QCoro::Task<> deleteSession(XboxCloudSessionHandle handle) = 0;
};

// The production calls, over one session API.
[[nodiscard]] std::shared_ptr<XboxCloudSessionLifecycleAPI> makeSessionLifecycleAPI(std::shared_ptr<XboxCloudSessionAPI> api);

// What the stream controller holds of a session's life cycle.
class XboxCloudSessionLifecycleServing
{
public:
    virtual ~XboxCloudSessionLifecycleServing() = default;
    // Throws XboxCloudStreamLifecycleError(sessionAlreadyActive) or the service's error unchanged.
    virtual QCoro::Task<XboxCloudStreamSessionToken> create(XboxCloudSessionCreateRequest request) = 0;
    // Never throws: true when the session is gone (or none is held), false when it may still run.
    virtual QCoro::Task<bool> deleteSession(XboxCloudStreamSessionToken token) = 0;
};

// At most one cloud session per stream; a session the service already dropped counts as deleted.
// Main thread; state is checked again after every wait for the service.
class XboxCloudSessionLifecycleClient final : public XboxCloudSessionLifecycleServing,
                                              public std::enable_shared_from_this<XboxCloudSessionLifecycleClient>
{
public:
    explicit XboxCloudSessionLifecycleClient(std::shared_ptr<XboxCloudSessionLifecycleAPI> api);

    QCoro::Task<XboxCloudStreamSessionToken> create(XboxCloudSessionCreateRequest request) override;
    QCoro::Task<bool> deleteSession(XboxCloudStreamSessionToken token) override;

    [[nodiscard]] std::optional<XboxCloudStreamSessionToken> heldToken() const;
    [[nodiscard]] bool isCreatingSession() const { return m_isCreatingSession; }

private:
    struct Handle
    {
        XboxCloudStreamSessionToken token;
        XboxCloudSessionHandle value;
    };

    const std::shared_ptr<XboxCloudSessionLifecycleAPI> m_api;
    std::optional<Handle> m_handle;
    bool m_isCreatingSession = false;
};

} // namespace veltrana::xbox
