#pragma once

#include <functional>
#include <memory>

namespace veltrana {

// The platform's notice that the application became active again (the user came back to it),
// for work that looks at the devices afresh then.
class ApplicationActivation
{
public:
    using Observer = std::function<void()>;

    // Ends the observation when destroyed, from any thread.
    class Observation
    {
    public:
        virtual ~Observation();
    };

    virtual ~ApplicationActivation();

    // `observer` runs on the main thread at every activation while the observation lives.
    [[nodiscard]] virtual std::unique_ptr<Observation> observeBecameActive(Observer observer) = 0;

    // The GUI application's own state changes; without a GUI application nothing is observed.
    [[nodiscard]] static std::shared_ptr<ApplicationActivation> system();
};

// Activations a test makes by hand, on the thread it calls from.
class FakeApplicationActivation : public ApplicationActivation
{
public:
    FakeApplicationActivation();
    ~FakeApplicationActivation() override;
    [[nodiscard]] std::unique_ptr<Observation> observeBecameActive(Observer observer) override;
    void becomeActive();
    [[nodiscard]] int observerCount() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace veltrana
