#pragma once

#include <QObject>

#include <functional>
#include <utility>

namespace veltrana {

// Calls a function whenever a signal, named by its signature, fires. For the senders of a library
// the app reaches through functions only (Qt Multimedia, opened on its first call): a connection
// to a member-function pointer names the sender class's meta-object, a variable, and a variable
// would bring the library back to the app's start.
class SignalRelay final : public QObject
{
    Q_OBJECT

public:
    // `signal` as SIGNAL() writes it. Lives as long as the sender, in its thread, and is called
    // there as a direct connection would be.
    SignalRelay(QObject *sender, const char *signal, std::function<void()> call)
        : QObject(sender), m_call(std::move(call)),
          m_connected(static_cast<bool>(connect(sender, signal, this, SLOT(relay()))))
    {
    }

    // False where the sender has no such signal (Qt also warns then): unlike a member-function
    // pointer, a signature is only checked at run time.
    [[nodiscard]] bool isConnected() const { return m_connected; }

private Q_SLOTS:
    void relay()
    {
        if (m_call)
            m_call();
    }

private:
    std::function<void()> m_call;
    bool m_connected = false;
};

} // namespace veltrana
