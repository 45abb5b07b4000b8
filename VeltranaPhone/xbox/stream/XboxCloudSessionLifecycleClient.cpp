/*
 * Creates and deletes the one cloud session a stream may hold, handing callers a random token in
 * place of the service's handle. Creation stores handle and token together once the service
 * answers; deletion sends that handle back and drops it when the call succeeds or the service no
 * longer knows the session. Calls can overlap while one waits, so they check the shared handle and
 * creating flag.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudSessionLifecycleClient.h"

#include "VeltranaPhone/xbox/stream/XboxCloudStreamLifecycleError.h"

#include <exception>

namespace veltrana::xbox {

namespace {

class SessionAPICalls final : public XboxCloudSessionLifecycleAPI
{
public:
    explicit SessionAPICalls(std::shared_ptr<XboxCloudSessionAPI> api) : m_api(std::move(api)) {}

    QCoro::Task<XboxCloudSessionHandle> createSession(XboxCloudSessionCreateRequest request) override
    {
        // The copy lives in the coroutine frame, so the session API outlasts the wait even if this
        // object is destroyed first.
        auto api = m_api;
        co_return co_await api->createSession(std::move(request));
    }

    QCoro::Task<> deleteSession(XboxCloudSessionHandle handle) override
    {
        auto api = m_api;
        co_await api->deleteSession(std::move(handle));
    }

private:
    std::shared_ptr<XboxCloudSessionAPI> m_api;
};

// The service forgetting a session is what a delete wants, not a failure of it.
bool isAlreadyGone(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const XboxCloudSessionAPIError &apiError) {
        if (apiError.kind() == XboxCloudSessionAPIError::Kind::unknownSession)
            return true;
        // A 404 or 410 counts only when the delete itself failed with it; a 500 from the same call
        // returns false.
        return apiError.kind() == XboxCloudSessionAPIError::Kind::httpFailure
            && apiError.operation() == XboxCloudSessionAPIOperation::deleteSession
            && (apiError.status() == 404 || apiError.status() == 410);
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<XboxCloudSessionLifecycleAPI> makeSessionLifecycleAPI(std::shared_ptr<XboxCloudSessionAPI> api)
{
    return std::make_shared<SessionAPICalls>(std::move(api));
}

XboxCloudSessionLifecycleClient::XboxCloudSessionLifecycleClient(std::shared_ptr<XboxCloudSessionLifecycleAPI> api)
    : m_api(std::move(api))
{
}

std::optional<XboxCloudStreamSessionToken> XboxCloudSessionLifecycleClient::heldToken() const
{
    if (!m_handle)
        return std::nullopt;
    return m_handle->token;
}

QCoro::Task<XboxCloudStreamSessionToken> XboxCloudSessionLifecycleClient::create(XboxCloudSessionCreateRequest request)
{
    // The flag covers the wait for the service, when no handle exists yet; without it two
    // overlapping calls could each start a session.
    if (m_handle || m_isCreatingSession)
        throw XboxCloudStreamLifecycleError(XboxCloudStreamLifecycleError::Kind::sessionAlreadyActive);
    auto self = shared_from_this();
    m_isCreatingSession = true;
    std::optional<XboxCloudSessionHandle> created;
    std::exception_ptr failure;
    try {
        QCoro::Task<XboxCloudSessionHandle> call = m_api->createSession(std::move(request));
        created = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the rethrow, so a failed creation leaves the client ready for another try.
    m_isCreatingSession = false;
    if (failure)
        std::rethrow_exception(failure);
    const XboxCloudStreamSessionToken token = XboxCloudStreamSessionToken::make();
    m_handle = Handle{token, std::move(*created)};
    co_return token;
}

QCoro::Task<bool> XboxCloudSessionLifecycleClient::deleteSession(XboxCloudStreamSessionToken token)
{
    if (!m_handle)
        co_return true;
    // A token from an earlier session must not delete the one held now.
    if (!(m_handle->token == token))
        co_return false;
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        // m_handle stays set during the call, so a failed deletion can be tried again with the
        // same token.
        QCoro::Task<> call = m_api->deleteSession(m_handle->value);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isAlreadyGone(failure))
        co_return false;
    // Another call may have run during the wait; only this token's session is cleared.
    if (m_handle && m_handle->token == token)
        m_handle.reset();
    co_return true;
}

} // namespace veltrana::xbox
