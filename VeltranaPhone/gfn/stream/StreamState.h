#pragma once

#include <QString>

namespace veltrana {

// Where one GFN stream stands, as the stream screen shows it. `attempt` belongs to reconnecting,
// `text` to disconnected (the reason) and failed (the message shown to the user); the other cases
// carry nothing, so equality compares exactly the case and its own payload.
class StreamState
{
public:
    enum class Case { idle, connecting, streaming, reconnecting, disconnected, failed, sessionEnded };

    StreamState() = default;

    [[nodiscard]] static StreamState idle() { return StreamState(Case::idle); }
    [[nodiscard]] static StreamState connecting() { return StreamState(Case::connecting); }
    [[nodiscard]] static StreamState streaming() { return StreamState(Case::streaming); }
    [[nodiscard]] static StreamState reconnecting(int attempt);
    [[nodiscard]] static StreamState disconnected(QString reason);
    [[nodiscard]] static StreamState failed(QString message);
    [[nodiscard]] static StreamState sessionEnded() { return StreamState(Case::sessionEnded); }

    [[nodiscard]] Case kind() const { return m_case; }
    [[nodiscard]] bool is(Case c) const { return m_case == c; }
    // Zero unless reconnecting.
    [[nodiscard]] int attempt() const { return m_attempt; }
    // The reason of disconnected or the message of failed; empty otherwise.
    [[nodiscard]] const QString &text() const { return m_text; }
    // "connecting", "streaming", …, as logs print a state.
    [[nodiscard]] QString caseName() const;

    friend bool operator==(const StreamState &a, const StreamState &b)
    {
        return a.m_case == b.m_case && a.m_attempt == b.m_attempt && a.m_text == b.m_text;
    }

private:
    explicit StreamState(Case c) : m_case(c) {}

    Case m_case = Case::idle;
    int m_attempt = 0;
    QString m_text;
};

} // namespace veltrana
