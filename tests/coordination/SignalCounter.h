#pragma once

#include <QObject>

#include <memory>

namespace veltrana::testing {

// Counts emissions of one signal; enough to check "notifies only on a real change".
class SignalCounter
{
public:
    template <typename Object, typename Signal>
    SignalCounter(Object *object, Signal signal) : m_count(std::make_shared<int>(0))
    {
        auto count = m_count;
        m_connection = QObject::connect(object, signal, [count] { ++*count; });
    }
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter &) = delete;
    SignalCounter &operator=(const SignalCounter &) = delete;

    [[nodiscard]] int count() const { return *m_count; }

private:
    std::shared_ptr<int> m_count;
    QMetaObject::Connection m_connection;
};

} // namespace veltrana::testing
