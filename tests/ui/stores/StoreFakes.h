#pragma once

#include "VeltranaPhone/ui/stores/LibraryRefreshRun.h"
#include "VeltranaPhone/ui/stores/StoreActions.h"

#include <QStringList>

namespace veltrana::test {

// A refresh run whose state a test sets.
class FakeRefreshRun final : public LibraryRefreshRun
{
public:
    [[nodiscard]] const FullLibraryRefreshState &state() const override { return m_state; }
    void dismissFinishedRun() override
    {
        // Counted before the stage is looked at, so a call made during an active run shows up in
        // the count even though the state stays as it was.
        ++dismissals;
        if (!isActiveRefreshStage(m_state.stage))
            set(FullLibraryRefreshState::idle());
    }
    void set(FullLibraryRefreshState state)
    {
        // The state is stored before the signal goes out, so listeners that read state() from
        // their slot see the new one.
        m_state = std::move(state);
        Q_EMIT stateChanged();
    }
    int dismissals = 0;

private:
    FullLibraryRefreshState m_state;
};

// Store actions that record what the pages asked for.
class RecordingStoreActions final : public StoreActions
{
public:
    [[nodiscard]] bool canRefreshLibrary() const override { return canRefresh; }
    [[nodiscard]] std::optional<games::LibraryAccountContext> accountContext() const override { return std::nullopt; }
    void connectStore(const StoreConnection &store) override { asked << QStringLiteral("connect ") + store.code; }
    void resyncStore(const QString &code) override { asked << QStringLiteral("resync ") + code; }
    void disconnectStore(const StoreConnection &store) override { asked << QStringLiteral("disconnect ") + store.code; }
    void retryFailedProviderSyncs() override { asked << QStringLiteral("retry"); }
    void startLibraryRefresh() override { asked << QStringLiteral("refresh"); }

    bool canRefresh = true;
    QStringList asked;
};

// The display name is derived from the code: row("A", phase) is shown as "A Store".
inline ProviderSyncProgress row(const char *code, ProviderSyncPhase phase, std::optional<QString> account = {})
{
    return {QString::fromLatin1(code), QString::fromLatin1(code) + QStringLiteral(" Store"), std::move(account),
            std::move(phase)};
}

} // namespace veltrana::test
