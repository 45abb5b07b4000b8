#pragma once

#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace veltrana::testing {

// Collects every log message while it lives, from any thread, so tests can look for the lines
// the device promises.
class LogCapture
{
public:
    LogCapture()
    {
        {
            std::lock_guard lock(registry());
            instance() = this;
        }
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        // A message being recorded on another thread finishes before we go.
        std::lock_guard lock(registry());
        instance() = nullptr;
    }

    [[nodiscard]] QStringList messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    [[nodiscard]] int count(const QString &fragment) const
    {
        std::lock_guard lock(m_mutex);
        int found = 0;
        for (const QString &message : m_messages)
            found += message.contains(fragment) ? 1 : 0;
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static std::mutex &registry()
    {
        static std::mutex mutex;
        return mutex;
    }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard registered(registry());
        if (LogCapture *capture = instance()) {
            std::lock_guard lock(capture->m_mutex);
            capture->m_messages << message;
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

} // namespace veltrana::testing
