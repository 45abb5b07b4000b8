/*
 * Tells observers when the application becomes active, either from Qt's application state signal
 * or, in the fake, when becomeActive is called. Registering returns an Observation that owns the
 * registration: destroying it disconnects the signal or erases the entry, so a caller must keep it
 * for as long as it wants calls. The fake's entries sit behind a mutex in a shared block.
 */
#include "VeltranaPhone/platform/ApplicationActivation.h"

#include <QGuiApplication>
#include <QPointer>

#include <map>
#include <mutex>

namespace veltrana {

ApplicationActivation::Observation::~Observation() = default;
ApplicationActivation::~ApplicationActivation() = default;

namespace {

class ConnectionObservation final : public ApplicationActivation::Observation
{
public:
    explicit ConnectionObservation(QMetaObject::Connection connection) : m_connection(connection) {}
    ~ConnectionObservation() override { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

class GuiApplicationActivation final : public ApplicationActivation
{
public:
    std::unique_ptr<Observation> observeBecameActive(Observer observer) override
    {
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        // A default Connection is not connected, so the returned observation's disconnect does
        // nothing and callers need no null check.
        if (!app)
            return std::make_unique<ConnectionObservation>(QMetaObject::Connection());
        // The application is the context: the observer runs on the main thread.
        return std::make_unique<ConnectionObservation>(QObject::connect(
            app, &QGuiApplication::applicationStateChanged, app, [observer = std::move(observer)](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    observer();
            }));
    }
};

} // namespace

std::shared_ptr<ApplicationActivation> ApplicationActivation::system()
{
    static const auto shared = std::make_shared<GuiApplicationActivation>();
    return shared;
}

struct FakeApplicationActivation::Shared
{
    mutable std::mutex lock;
    int next = 0;
    std::map<int, Observer> observers;
};

FakeApplicationActivation::FakeApplicationActivation() : m_shared(std::make_shared<Shared>()) {}
FakeApplicationActivation::~FakeApplicationActivation() = default;

namespace {

class FakeObservation final : public ApplicationActivation::Observation
{
public:
    explicit FakeObservation(std::function<void()> end) : m_end(std::move(end)) {}
    ~FakeObservation() override { m_end(); }

private:
    std::function<void()> m_end;
};

} // namespace

std::unique_ptr<ApplicationActivation::Observation> FakeApplicationActivation::observeBecameActive(Observer observer)
{
    std::lock_guard lock(m_shared->lock);
    // Numbers are not reused after an erase, so ending one observation cannot remove a later one.
    const int id = m_shared->next++;
    m_shared->observers.emplace(id, std::move(observer));
    // Holds the shared block weakly, so an observation that outlives the fake finds nothing to
    // erase.
    return std::make_unique<FakeObservation>([shared = std::weak_ptr<Shared>(m_shared), id] {
        if (const auto held = shared.lock()) {
            std::lock_guard lock(held->lock);
            held->observers.erase(id);
        }
    });
}

void FakeApplicationActivation::becomeActive()
{
    // Observers run from a copy, after the lock is released: one that registers or ends an
    // observation takes this same non-recursive mutex and would deadlock under it. One added
    // during the round waits for the next.
    std::map<int, Observer> observers;
    {
        std::lock_guard lock(m_shared->lock);
        observers = m_shared->observers;
    }
    for (auto &[id, observer] : observers)
        observer();
}

int FakeApplicationActivation::observerCount() const
{
    std::lock_guard lock(m_shared->lock);
    return int(m_shared->observers.size());
}

} // namespace veltrana
