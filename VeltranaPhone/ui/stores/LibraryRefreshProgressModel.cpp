/*
 * Presents a library refresh run to the progress sheet: a list model with one row per provider,
 * and a sheet model for the stage, notices, summary and buttons. When the run's state changes, the
 * sheet model first updates the rows and then emits changed, after which QML reads the getters
 * again. Those getters derive their answers from the run's current state, so there is no second
 * copy of the stage to keep in step. Retrying goes to the store actions, dismissing to the run.
 */
#include "VeltranaPhone/ui/stores/LibraryRefreshProgressModel.h"

#include "VeltranaPhone/ui/stores/StoresText.h"

#include <algorithm>

namespace veltrana {

using PhaseKind = ProviderSyncPhase::Kind;
using Stage = FullLibraryRefreshStage;

// Fixed, untranslated names for QML to compare with; phaseText gives the wording for the user.
// With no default case, a compiler's switch warning can point here when a kind is added.
QString phaseName(const ProviderSyncPhase &phase)
{
    switch (phase.kind) {
    case PhaseKind::succeeded:
        return QStringLiteral("succeeded");
    case PhaseKind::failed:
        return QStringLiteral("failed");
    case PhaseKind::queued:
        return QStringLiteral("queued");
    case PhaseKind::requesting:
        return QStringLiteral("requesting");
    case PhaseKind::syncing:
        return QStringLiteral("syncing");
    case PhaseKind::timedOut:
        return QStringLiteral("timedOut");
    case PhaseKind::relinkRequired:
        return QStringLiteral("relinkRequired");
    case PhaseKind::skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

QString phaseText(const ProviderSyncPhase &phase)
{
    switch (phase.kind) {
    case PhaseKind::succeeded:
        // Tests whether a count is present, not its size, so a count of 0 still gets the text with
        // a number.
        return phase.gameCount ? storesText("provider_sync_succeeded_count", {*phase.gameCount})
                               : storesText("provider_sync_succeeded");
    case PhaseKind::failed:
        return storesText("provider_sync_failed");
    case PhaseKind::queued:
        return storesText("provider_sync_queued");
    case PhaseKind::requesting:
        return storesText("provider_sync_requesting");
    case PhaseKind::syncing:
        return storesText("provider_sync_syncing");
    case PhaseKind::timedOut:
        return storesText("provider_sync_timed_out");
    case PhaseKind::relinkRequired:
        return storesText("provider_sync_relink_required");
    case PhaseKind::skipped:
        return storesText("provider_sync_unavailable");
    }
    return {};
}

QString phaseMessage(const ProviderSyncPhase &phase)
{
    // A message carried by a phase of another kind is not shown.
    return phase.kind == PhaseKind::failed ? phase.message : QString();
}

// Joins status and reason for a screen reader as "status, reason", without a dangling comma when
// there is no reason.
QString phaseAccessibilityValue(const ProviderSyncPhase &phase)
{
    const QString message = phaseMessage(phase);
    return message.isEmpty() ? phaseText(phase) : phaseText(phase) + QStringLiteral(", ") + message;
}

// ---- Rows ----

int ProviderSyncRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: rows exist only under the invalid root index, as Qt expects of list
    // models.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ProviderSyncRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ProviderSyncProgress &row = m_rows.at(index.row());
    // A provider without an account name gets an empty subtitle, which the accessibility label
    // below leaves out along with its comma.
    const QString subtitle = row.accountName.value_or(QString());
    switch (role) {
    case CodeRole:
        return row.providerCode;
    case TitleRole:
        return row.displayName;
    case SubtitleRole:
        return subtitle;
    case PhaseRole:
        return phaseName(row.phase);
    case PhaseTextRole:
        return phaseText(row.phase);
    case MessageRole:
        return phaseMessage(row.phase);
    case AccessibilityLabelRole:
        return subtitle.isEmpty() ? row.displayName : row.displayName + QStringLiteral(", ") + subtitle;
    case AccessibilityValueRole:
        return phaseAccessibilityValue(row.phase);
    default:
        return {};
    }
}

QHash<int, QByteArray> ProviderSyncRowsModel::roleNames() const
{
    // QML delegates bind to these strings, so a name changed here must change there too.
    return {{CodeRole, "code"},          {TitleRole, "title"},
            {SubtitleRole, "subtitle"},  {PhaseRole, "phase"},
            {PhaseTextRole, "phaseText"}, {MessageRole, "message"},
            {AccessibilityLabelRole, "accessibilityLabel"}, {AccessibilityValueRole, "accessibilityValue"}};
}

// Keeps the view's delegates when only the contents changed. Codes are compared position by
// position: if A, B stays A, B and only B's phase differs, just row 1 is signalled, while B, A or
// a different number of rows resets the whole model.
void ProviderSyncRowsModel::update(const QList<ProviderSyncProgress> &rows)
{
    const auto sameStores = [&] {
        if (rows.size() != m_rows.size())
            return false;
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).providerCode != m_rows.at(i).providerCode)
                return false;
        }
        return true;
    };
    if (!sameStores()) {
        beginResetModel();
        // The rows may change only between the begin and end calls, or views would read new data
        // against old row numbers.
        m_rows = rows;
        endResetModel();
        return;
    }
    // The old rows are kept for comparison and the new ones stored before the first signal, so a
    // slot that reads other rows sees the new state.
    const auto previous = m_rows;
    m_rows = rows;
    for (int row = 0; row < m_rows.size(); ++row) {
        // No roles are named, which tells views that any of them may have changed.
        if (previous.at(row) != m_rows.at(row))
            Q_EMIT dataChanged(index(row), index(row));
    }
}

// ---- The sheet ----

LibraryRefreshProgressModel::LibraryRefreshProgressModel(LibraryRefreshRun *refresh, StoreActions *actions,
                                                         QObject *parent)
    : QObject(parent), m_refresh(refresh), m_actions(actions)
{
    // Fills the rows from a run that may already be under way, without waiting for its next
    // signal.
    m_rows.update(refresh->state().providers);
    // With this model as the context, Qt drops the connection when the model is destroyed.
    connect(refresh, &LibraryRefreshRun::stateChanged, this, [this] {
        m_rows.update(m_refresh->state().providers);
        Q_EMIT changed();
    });
}

QString LibraryRefreshProgressModel::stageName() const
{
    switch (state().stage) {
    case Stage::idle:
        return QStringLiteral("idle");
    case Stage::discovering:
        return QStringLiteral("discovering");
    case Stage::syncing:
        return QStringLiteral("syncing");
    case Stage::settling:
        return QStringLiteral("settling");
    case Stage::importing:
        return QStringLiteral("importing");
    case Stage::completed:
        return QStringLiteral("completed");
    case Stage::partialFailure:
        return QStringLiteral("partialFailure");
    case Stage::failed:
        return QStringLiteral("failed");
    }
    return {};
}

bool LibraryRefreshProgressModel::hasRetryableFailures() const
{
    const auto retryable = [](const ProviderSyncPhase &phase) {
        return phase.kind == PhaseKind::failed || phase.kind == PhaseKind::timedOut;
    };
    const auto &rows = state().providers;
    // The final step counts too, so its failure alone allows a retry even when the providers all
    // succeeded. An empty provider list adds nothing.
    return retryable(state().finalPhase)
           || std::any_of(rows.begin(), rows.end(), [&](const auto &row) { return retryable(row.phase); });
}

QString LibraryRefreshProgressModel::statusText() const
{
    switch (state().stage) {
    case Stage::idle:
        return storesText("refresh_library");
    case Stage::discovering:
        return storesText("refresh_discovering");
    case Stage::syncing:
        return storesText("refresh_syncing");
    case Stage::settling:
        return storesText("refresh_settling");
    case Stage::importing:
        return storesText("refresh_importing");
    case Stage::completed:
        return storesText("refresh_completed");
    case Stage::partialFailure:
        return storesText("refresh_partial_failure");
    case Stage::failed:
        return storesText("refresh_failed");
    }
    return {};
}

QString LibraryRefreshProgressModel::statusTone() const
{
    switch (state().stage) {
    case Stage::completed:
        return QStringLiteral("success");
    case Stage::partialFailure:
        return QStringLiteral("warning");
    case Stage::failed:
        return QStringLiteral("danger");
    // Idle and the stages still in progress share the neutral accent.
    default:
        return QStringLiteral("accent");
    }
}

QString LibraryRefreshProgressModel::stepsText() const
{
    // The order matters to the text's placeholders: completed first, then total, as in 2 and 5.
    return storesText("refresh_progress_steps", {completedStepCount(), totalStepCount()});
}

// Explains why nothing is being synced, or returns an empty string when there is nothing to
// explain. An empty provider list means something only once discovery is over; until then the
// providers may still be coming.
QString LibraryRefreshProgressModel::providersNotice() const
{
    const auto &s = state();
    const bool pastDiscovery = s.stage != Stage::idle && s.stage != Stage::discovering;
    if (s.providers.isEmpty()) {
        if (!pastDiscovery)
            return {};
        // With a warning the empty list is not taken as proof that no library is connected, so the
        // text says unavailable instead.
        return s.warning ? storesText("provider_sync_unavailable") : storesText("no_connected_libraries");
    }
    // std::all_of is true for an empty list, but that case has already returned above.
    const bool allSkipped = std::all_of(s.providers.begin(), s.providers.end(),
                                        [](const auto &row) { return row.phase.kind == PhaseKind::skipped; });
    return !s.warning && allSkipped ? storesText("no_connected_libraries") : QString();
}

// Follows providersNotice, so the identifier is empty exactly when the text is. It also tells
// apart two cases that can share one text: no providers at all, and providers that were all
// skipped.
QString LibraryRefreshProgressModel::providersNoticeIdentifier() const
{
    if (providersNotice().isEmpty())
        return {};
    return state().providers.isEmpty() ? QStringLiteral("libraryRefreshNoConnectedProviders")
                                       : QStringLiteral("libraryRefreshNoSyncCapableProviders");
}

QString LibraryRefreshProgressModel::summaryProvidersText() const
{
    // The summary is optional and must not be dereferenced without this check; the two methods
    // below do the same.
    if (!hasSummary())
        return {};
    return storesText("refresh_provider_summary",
                      {state().summary->successfulProviderCount, state().summary->failedProviderCount});
}

QString LibraryRefreshProgressModel::summaryChangesText() const
{
    if (!hasSummary())
        return {};
    return storesText("refresh_library_changes", {static_cast<qint64>(state().summary->addedGameIDs.size()),
                                                  static_cast<qint64>(state().summary->removedGameIDs.size())});
}

QString LibraryRefreshProgressModel::summaryGameCountText() const
{
    if (!hasSummary())
        return {};
    return storesText("refresh_final_game_count", {state().summary->finalGameCount});
}

QString LibraryRefreshProgressModel::defaultHeaderFocus() const
{
    // Retry gets the focus only once the run has stopped with something to retry; otherwise it
    // goes to dismiss.
    return hasRetryableFailures() && !isRunning() ? QStringLiteral("retry") : QStringLiteral("dismiss");
}

void LibraryRefreshProgressModel::retryFailed()
{
    if (m_actions)
        m_actions->retryFailedProviderSyncs();
}

void LibraryRefreshProgressModel::dismiss()
{
    // Closing the sheet during a run leaves the run alone; only a finished one is dismissed. The
    // request to close is sent either way.
    if (!isRunning())
        m_refresh->dismissFinishedRun();
    Q_EMIT closeRequested();
}

} // namespace veltrana
