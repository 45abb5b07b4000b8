/*
 * Reads an account's catalog by first obtaining its GS session and then passing that session, with
 * the transport, page format and policy, to the page reader. The public calls open an Operation on
 * the client's shared cancellation state before their first await, and its token goes into the
 * session lookup and the page reading. Failures travel as exceptions through the returned tasks,
 * so a caller meets them when it awaits.
 */
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"

namespace veltrana::xbox {

// Lives as a local in the coroutine's frame, so the registration spans every suspension and ends
// on return or exception alike. It keeps a reference to the registry, which must outlive it.
class XboxCloudCatalogClient::Operation
{
public:
    explicit Operation(XboxCloudCatalogCancellationState &registry) : m_registry(registry)
    {
        // The callback owns a copy of the source rather than a pointer to this object; cancelling
        // through it reaches token() because copies share one state.
        CancellationSource source = m_source;
        m_identifier = m_registry.add([source]() mutable { source.cancel(); });
    }
    ~Operation() { m_registry.remove(m_identifier); }
    // A copy would carry the same identifier and remove the registration while the first operation
    // is still running.
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    [[nodiscard]] CancellationToken token() const { return m_source.token(); }

private:
    XboxCloudCatalogCancellationState &m_registry;
    CancellationSource m_source;
    QUuid m_identifier;
};

XboxCatalogServiceUnavailable::XboxCatalogServiceUnavailable()
    : Error("The Xbox catalog service is not available.")
{
}

QCoro::Task<QStringList> XboxFresnoCatalogDiscoveryClient::discoverTitleIDs(XboxCloudGSSession, QString,
                                                                          CancellationToken cancel)
{
    cancel.throwIfCancelled();
    throw XboxCatalogServiceUnavailable();
    // Never reached, but the co_return makes this function a coroutine, so the exceptions above
    // are delivered through the task instead of escaping the call.
    co_return {};
}

RequiredHooks XboxCloudCatalogClient::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("XboxCloudCatalogClient::Parts"));
    hooks("sessionProvider", sessionProvider)("transport", transport);
    return hooks;
}

XboxCloudCatalogClient::XboxCloudCatalogClient(Parts parts) : m_parts(std::move(parts))
{
    // Checks the member because the parameter has already been moved from.
    m_parts.requiredHooks().check();
}

QCoro::Task<XboxCloudGSSession> XboxCloudCatalogClient::session(XboxCloudAuthorizedAccount account,
                                                                CancellationToken cancel)
{
    const auto provider = m_parts.sessionProvider;
    QCoro::Task<XboxCloudGSSession> lookup = provider->session(std::move(account), cancel);
    XboxCloudGSSession found = co_await std::move(lookup);
    // A cancel may arrive while the lookup is finishing, so a session that still comes back is
    // dropped here.
    cancel.throwIfCancelled();
    co_return found;
}

QCoro::Task<std::optional<QString>> XboxCloudCatalogClient::catalogMarket(XboxCloudAuthorizedAccount account)
{
    const Operation operation(m_cancellationState);
    const auto provider = m_parts.sessionProvider;
    auto storedLookup = provider->storedSession(account);
    const std::optional<XboxCloudGSSession> stored = co_await std::move(storedLookup);
    // The account was passed by copy above because the fallback lookup still needs it.
    if (stored)
        co_return stored->market;
    auto lookup = session(std::move(account), operation.token());
    const XboxCloudGSSession found = co_await std::move(lookup);
    co_return found.market;
}

QCoro::Task<XboxCatalogFetch> XboxCloudCatalogClient::fetchCatalog(XboxCloudAuthorizedAccount account,
                                                                    QString localeIdentifier)
{
    const Operation operation(m_cancellationState);
    auto lookup = session(std::move(account), operation.token());
    const XboxCloudGSSession found = co_await std::move(lookup);
    // Tested after the session lookup, so a sign-in or cancellation error takes precedence over
    // the missing format.
    if (!m_parts.pageFormat)
        throw XboxCatalogServiceUnavailable();
    const NowFunction now = m_parts.now ? m_parts.now : NowFunction([] { return QDateTime::currentDateTimeUtc(); });
    auto reading = readXboxCloudCatalogPages(m_parts.transport, m_parts.pageFormat, found, std::move(localeIdentifier),
                                             m_parts.policy, now, operation.token());
    XboxCatalogSnapshot snapshot = co_await std::move(reading);
    co_return XboxCatalogFetch{std::move(snapshot), found.market};
}

QCoro::Task<XboxCatalogItem> XboxCloudCatalogClient::fetchTitleDetails(XboxCloudAuthorizedAccount account, QString,
                                                                       QString)
{
    const Operation operation(m_cancellationState);
    auto lookup = session(std::move(account), operation.token());
    (void)co_await std::move(lookup);
    throw XboxCatalogServiceUnavailable();
}

} // namespace veltrana::xbox
