/*
 * Holds the chosen service in memory, restores it once from the store and writes later choices
 * back in the background. Start-up moves from pending through restoringSelection to ready, and a
 * shared one-time result releases callers that arrive during the read. The selection generation
 * ties restore and save together: each accepted choice raises it, and both compare it after their
 * awaits to learn whether they are outdated. Credential changes use tickets from a counter of
 * their own, and beginning one drops the current provider switch.
 */
#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"

#include "VeltranaPhone/core/SharedTask.h"

#include <QCoreApplication>
#include <QPointer>

#include "VeltranaPhone/coordination/ObservedAssignment.h"

namespace veltrana {

namespace {

// The store reports an unreadable choice as absent; a read that fails outright is treated the
// same way, so that start-up always reaches `ready`.
QCoro::Task<OptionalCloudGamingProvider> loadSelectionOrNone(CloudGamingProviderSelectionPersistence *persistence)
{
    try {
        // Awaited inside the try, so that a failure of the read itself reaches the catch below.
        co_return co_await persistence->loadProviderSelection();
    } catch (...) {
        co_return std::nullopt;
    }
}

// A failed check counts as nothing stored. If the load yields nothing either, start-up ends in the
// same state as a first launch.
QCoro::Task<bool> hasStoredSelectionOrFalse(CloudGamingProviderSelectionPersistence *persistence)
{
    try {
        co_return co_await persistence->hasStoredProviderSelection();
    } catch (...) {
        co_return false;
    }
}

} // namespace

// With `ready` true, initialize() returns at once without reading the store, so `initialSelection`
// stands as given. An initial selection that is present also counts as a stored one.
CloudGamingProviderCoordinator::CloudGamingProviderCoordinator(
    CloudGamingProviderSelectionPersistence &persistence,
    const std::vector<const CloudGamingCapabilityProviding *> &capabilityProviders,
    OptionalCloudGamingProvider initialSelection, bool ready, MemoryWarningHandler memoryWarning, QObject *parent)
    : QObject(parent),
      m_persistence(persistence),
      m_memoryWarning(std::move(memoryWarning)),
      m_selectedProvider(initialSelection),
      m_startupPhase(ready ? CloudGamingProviderStartupPhase::ready : CloudGamingProviderStartupPhase::pending),
      m_hasStoredSelection(initialSelection.has_value())
{
    // Gives each listed service an entry before the adapters are asked, because capabilities()
    // looks up with at(), which throws for a missing key. The loop below then replaces entries and
    // skips null adapters.
    for (auto provider : allCloudGamingProviders)
        m_providerCapabilities.insert_or_assign(provider, CloudGamingProviderCapabilities::unknown(provider));
    for (const auto *capabilityProvider : capabilityProviders) {
        if (capabilityProvider)
            m_providerCapabilities.insert_or_assign(capabilityProvider->provider(), capabilityProvider->capabilities());
    }
    if (ready)
        m_startupDone.setValue();
}

CloudGamingProviderCoordinator::~CloudGamingProviderCoordinator()
{
    // This does not stop the write: saveSelection() looks at the token only after the store has
    // answered, and then leaves the members alone.
    if (m_persistenceTask)
        m_persistenceTask->cancellation.cancel();
    // Nobody is left to finish start-up: let waiters go rather than leave them suspended forever,
    // but only once this object is fully gone, so that their QPointer checks see it as such.
    if (!m_startupDone.isDone() && QCoreApplication::instance()) {
        // The lambda carries a copy of the result, since the member is destroyed before the event
        // loop runs the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = m_startupDone]() mutable { done.setValue(); },
            Qt::QueuedConnection);
    }
}

bool CloudGamingProviderCoordinator::isReadyWithoutStoredSelection() const
{
    // A stored choice of no service also leaves the selection empty; the flag tells it apart from
    // a first launch.
    return m_startupPhase == CloudGamingProviderStartupPhase::ready && !m_selectedProvider && !m_hasStoredSelection;
}

QCoro::Task<> CloudGamingProviderCoordinator::initialize()
{
    switch (m_startupPhase) {
    case CloudGamingProviderStartupPhase::ready:
        co_return;
    case CloudGamingProviderStartupPhase::restoringSelection: {
        // Waiting on a local copy keeps the result alive if the coordinator is deleted meanwhile;
        // no member is touched after the wait.
        const AsyncResult<void> done = m_startupDone;
        co_await done.wait();
        co_return;
    }
    case CloudGamingProviderStartupPhase::pending:
        break;
    }

    // The phase changes before the first suspension, so a second caller takes the waiting branch
    // above and does not start another read.
    setStartupPhase(CloudGamingProviderStartupPhase::restoringSelection);
    const std::uint64_t startGeneration = m_selectionGeneration;
    QPointer<CloudGamingProviderCoordinator> self(this);
    // Both reads run side by side; SharedTask lets each run to its end whatever happens here.
    const SharedTask<OptionalCloudGamingProvider> selection(loadSelectionOrNone(&m_persistence));
    const SharedTask<bool> stored(hasStoredSelectionOrFalse(&m_persistence));
    const OptionalCloudGamingProvider loaded = co_await selection;
    const bool hasStored = co_await stored;
    // If the object went away during the reads, its destructor has already arranged to release the
    // waiters.
    if (!self)
        co_return;

    // A choice made during the reads wins: with generation 0 remembered and 1 found here, both
    // loaded values are dropped. Start-up finishes either way.
    if (m_selectionGeneration == startGeneration) {
        setSelectedProvider(loaded);
        m_hasStoredSelection = hasStored;
    }
    finishStartup();
}

void CloudGamingProviderCoordinator::finishStartup()
{
    // The phase is set before the waiters are released, so a resumed caller already finds `ready`.
    setStartupPhase(CloudGamingProviderStartupPhase::ready);
    m_startupDone.setValue();
}

void CloudGamingProviderCoordinator::selectProvider(OptionalCloudGamingProvider provider, bool force)
{
    // On a first launch, choosing no service equals the current empty selection and is ignored, so
    // nothing is stored. With `force` the same call counts as a choice and is saved.
    if (!force && provider == m_selectedProvider)
        return;
    // Runs when a service is left for another one or for none; moving from none to a service skips
    // it.
    if (provider != m_selectedProvider && m_selectedProvider && m_memoryWarning)
        m_memoryWarning();

    const std::uint64_t generation = ++m_selectionGeneration;
    m_hasStoredSelection = true;
    setSelectedProvider(provider);

    if (m_persistenceTask)
        m_persistenceTask->cancellation.cancel();
    // Must be in place before the save is called: the coroutine starts running at once and may
    // reach its reset of m_persistenceTask without ever suspending.
    m_persistenceTask.emplace(generation);
    saveSelection(QPointer(this), &m_persistence, provider, generation, m_persistenceTask->cancellation.token());
}

QCoro::Task<> CloudGamingProviderCoordinator::saveSelection(QPointer<CloudGamingProviderCoordinator> self,
                                                            CloudGamingProviderSelectionPersistence *persistence,
                                                            OptionalCloudGamingProvider provider,
                                                            std::uint64_t generation, CancellationToken token)
{
    // Saves even when a newer choice has cancelled us: the store keeps the highest generation,
    // so an older write that lands late changes nothing.
    try {
        co_await persistence->saveProviderSelection(provider, generation);
    } catch (...) {
        // A failed save leaves the previous stored choice; the next selection writes again.
    }
    // Only the newest save clears the marker. If saves 1 and 2 overlap and 1 returns first,
    // isPersistingSelection() stays true until 2 returns, whether that one succeeds or fails.
    if (token.isCancelled() || !self || self->m_selectionGeneration != generation)
        co_return;
    self->m_persistenceTask.reset();
}

void CloudGamingProviderCoordinator::cancelProviderSwitch()
{
    ++m_providerSwitchGeneration;
    m_activeProviderSwitch.reset();
    setProviderSwitchInProgress(false);
}

std::optional<CloudGamingCredentialMutation> CloudGamingProviderCoordinator::beginCredentialMutation()
{
    // A second change is refused, not queued, and leaves the running provider switch state
    // untouched.
    if (m_isCredentialMutationInProgress)
        return std::nullopt;
    cancelProviderSwitch();
    // The counter is never reset, so tickets run 1, 2, 3 and a late end with ticket 1 cannot close
    // change 2.
    const CloudGamingCredentialMutation mutation{++m_credentialMutationGeneration};
    m_activeCredentialMutation = mutation;
    setCredentialMutationInProgress(true);
    return mutation;
}

void CloudGamingProviderCoordinator::endCredentialMutation(CloudGamingCredentialMutation mutation)
{
    if (!m_activeCredentialMutation || *m_activeCredentialMutation != mutation)
        return;
    m_activeCredentialMutation.reset();
    setCredentialMutationInProgress(false);
}

void CloudGamingProviderCoordinator::setDataResetFailureMessage(OptionalText message)
{
    if (assignIfChanged(m_dataResetFailureMessage, std::move(message)))
        Q_EMIT dataResetFailureMessageChanged();
}

void CloudGamingProviderCoordinator::setSelectedProvider(OptionalCloudGamingProvider provider)
{
    if (assignIfChanged(m_selectedProvider, std::move(provider)))
        Q_EMIT selectedProviderChanged();
}

void CloudGamingProviderCoordinator::setStartupPhase(CloudGamingProviderStartupPhase phase)
{
    if (assignIfChanged(m_startupPhase, phase))
        Q_EMIT startupPhaseChanged();
}

void CloudGamingProviderCoordinator::setProviderSwitchInProgress(bool inProgress)
{
    if (assignIfChanged(m_isProviderSwitchInProgress, inProgress))
        Q_EMIT isProviderSwitchInProgressChanged();
}

void CloudGamingProviderCoordinator::setCredentialMutationInProgress(bool inProgress)
{
    if (assignIfChanged(m_isCredentialMutationInProgress, inProgress))
        Q_EMIT isCredentialMutationInProgressChanged();
}

} // namespace veltrana
