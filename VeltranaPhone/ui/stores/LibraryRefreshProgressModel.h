#pragma once

#include "VeltranaPhone/ui/stores/LibraryRefreshRun.h"
#include "VeltranaPhone/ui/stores/StoreActions.h"

#include <QAbstractListModel>
#include <QPointer>

namespace veltrana {

// How a row shows a phase: "succeeded", "failed", "queued", "requesting", "syncing",
// "timedOut", "relinkRequired" or "skipped", and the text beside its indicator.
[[nodiscard]] QString phaseName(const ProviderSyncPhase &phase);
[[nodiscard]] QString phaseText(const ProviderSyncPhase &phase);
// A failure's message (empty otherwise), and what a row's accessibility value reads: the phase's
// text, followed by that message when there is one.
[[nodiscard]] QString phaseMessage(const ProviderSyncPhase &phase);
[[nodiscard]] QString phaseAccessibilityValue(const ProviderSyncPhase &phase);

// The store rows of a refresh run, in the run's order.
class ProviderSyncRowsModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CodeRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole, // empty when none
        PhaseRole,
        PhaseTextRole,
        MessageRole, // a failure's message; empty otherwise
        AccessibilityLabelRole,
        AccessibilityValueRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void update(const QList<ProviderSyncProgress> &rows);

private:
    QList<ProviderSyncProgress> m_rows;
};

// The full-screen sheet of one library refresh run: an overall card with its step count, a row
// per store and one for the import, the summary and the warning of a finished run, and its two
// actions (retry the failed stores; close). Everything is derived from the coordinator's state,
// so it can be opened at any stage. Main thread.
class LibraryRefreshProgressModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel *providers READ providerRows CONSTANT)
    // "idle" ... "failed", the coordinator's stage.
    Q_PROPERTY(QString stage READ stageName NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool hasRetryableFailures READ hasRetryableFailures NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // "accent", "success", "warning" or "danger": the theme colour of the stage.
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(int completedStepCount READ completedStepCount NOTIFY changed)
    Q_PROPERTY(int totalStepCount READ totalStepCount NOTIFY changed)
    Q_PROPERTY(QString stepsText READ stepsText NOTIFY changed)
    Q_PROPERTY(QString finalPhase READ finalPhaseName NOTIFY changed)
    Q_PROPERTY(QString finalPhaseText READ finalPhaseText NOTIFY changed)
    Q_PROPERTY(QString finalMessage READ finalMessage NOTIFY changed)
    Q_PROPERTY(QString finalAccessibilityValue READ finalAccessibilityValue NOTIFY changed)
    // The card in place of the store rows; empty text when none, with its identifier.
    Q_PROPERTY(QString providersNotice READ providersNotice NOTIFY changed)
    Q_PROPERTY(QString providersNoticeIdentifier READ providersNoticeIdentifier NOTIFY changed)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed)
    Q_PROPERTY(bool summaryHasFailures READ summaryHasFailures NOTIFY changed)
    Q_PROPERTY(QString summaryProvidersText READ summaryProvidersText NOTIFY changed)
    Q_PROPERTY(QString summaryChangesText READ summaryChangesText NOTIFY changed)
    Q_PROPERTY(QString summaryGameCountText READ summaryGameCountText NOTIFY changed)
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    // "retry" or "dismiss": where focus starts when the sheet opens.
    Q_PROPERTY(QString defaultHeaderFocus READ defaultHeaderFocus NOTIFY changed)

public:
    LibraryRefreshProgressModel(LibraryRefreshRun *refresh, StoreActions *actions, QObject *parent = nullptr);

    [[nodiscard]] ProviderSyncRowsModel *providerRows() { return &m_rows; }
    [[nodiscard]] const FullLibraryRefreshState &state() const { return m_refresh->state(); }
    [[nodiscard]] QString stageName() const;
    [[nodiscard]] bool isRunning() const { return isActiveRefreshStage(state().stage); }
    [[nodiscard]] bool hasRetryableFailures() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString statusTone() const;
    [[nodiscard]] int completedStepCount() const { return state().completedStepCount(); }
    [[nodiscard]] int totalStepCount() const { return static_cast<int>(state().providers.size()) + 1; }
    [[nodiscard]] QString stepsText() const;
    [[nodiscard]] QString finalPhaseName() const { return phaseName(state().finalPhase); }
    [[nodiscard]] QString finalPhaseText() const { return phaseText(state().finalPhase); }
    [[nodiscard]] QString finalMessage() const { return phaseMessage(state().finalPhase); }
    [[nodiscard]] QString finalAccessibilityValue() const { return phaseAccessibilityValue(state().finalPhase); }
    [[nodiscard]] QString providersNotice() const;
    [[nodiscard]] QString providersNoticeIdentifier() const;
    [[nodiscard]] bool hasSummary() const { return state().summary.has_value(); }
    [[nodiscard]] bool summaryHasFailures() const { return hasSummary() && state().summary->failedProviderCount != 0; }
    [[nodiscard]] QString summaryProvidersText() const;
    [[nodiscard]] QString summaryChangesText() const;
    [[nodiscard]] QString summaryGameCountText() const;
    [[nodiscard]] QString warning() const { return state().warning.value_or(QString()); }
    [[nodiscard]] QString defaultHeaderFocus() const;

    Q_INVOKABLE void retryFailed();
    // Clears a finished run and asks the sheet to close; a running run goes on.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();
    void closeRequested();

private:
    QPointer<LibraryRefreshRun> m_refresh;
    QPointer<StoreActions> m_actions;
    ProviderSyncRowsModel m_rows;
};

} // namespace veltrana
