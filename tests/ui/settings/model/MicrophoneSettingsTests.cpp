/*
 * Exercises the microphone switch of the settings against fakes for the permission, the app's
 * activation and the system settings opener. A test sets the permission status, builds the model,
 * drives it through its toggle and settings button, and compares what it shows with the edits it
 * emitted. The model reads permission and settings availability when built and again when the app
 * becomes active, so a change made to a fake in between stays unseen until then.
 */
#include "VeltranaPhone/ui/settings/model/MicrophoneSettingsModel.h"
#include "VeltranaPhone/ui/settings/model/SettingsText.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

using Status = MicrophonePermission::Status;

class MicrophoneSettings : public ::testing::Test
{
protected:
    std::unique_ptr<MicrophoneSettingsModel> make(Status status, bool enabled = false)
    {
        // The status is set before the model is built, because the model takes its first reading
        // then. The fakes are shared by every model of one test, so their counters run on from one
        // call to the next.
        permission->current = status;
        auto model = std::make_unique<MicrophoneSettingsModel>(
            MicrophoneSettingsModel::Parts{permission, activation, settings}, enabled);
        QObject::connect(model.get(), &MicrophoneSettingsModel::enabledEdited, model.get(),
                         [this](bool on) { edits.push_back(on); });
        return model;
    }

    // The fixture keeps its own share of each fake, so a test can steer and inspect it after
    // handing it to the model.
    std::shared_ptr<FakeMicrophonePermission> permission = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<FakeApplicationActivation> activation = std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<FakeSystemSettingsOpener> settings = std::make_shared<FakeSystemSettingsOpener>();
    std::vector<bool> edits;
};

TEST_F(MicrophoneSettings, TurningOnAsksOnceAndFollowsTheAnswer)
{
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        edits.clear();
        auto model = make(Status::undetermined);
        model->setToggle(true);
        model->setToggle(true); // a second tap while asking starts nothing
        EXPECT_EQ(permission->pendingRequests(), 1u);
        // The switch stays locked and off until the answer comes; turning it on is not assumed in
        // advance.
        EXPECT_TRUE(model->isToggleLocked());
        EXPECT_FALSE(model->isEnabled());

        permission->answer(allowed);
        // The events are drained so that the model has taken in the answer before it is checked.
        veltrana::testing::drainEvents();
        EXPECT_FALSE(model->isRequestingPermission());
        EXPECT_EQ(model->isEnabled(), allowed);
        // A refusal emits no edit at all, not an edit to false, since the setting was never turned
        // on.
        EXPECT_EQ(edits, allowed ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(model->permissionStatusName(), allowed ? QStringLiteral("granted") : QStringLiteral("denied"));
        EXPECT_EQ(model->isToggleLocked(), !allowed);
        EXPECT_EQ(model->descriptionText(), allowed ? settingsText("microphone_description")
                                                    : settingsText("microphone_permission_denied_message"));
    }
}

TEST_F(MicrophoneSettings, ARefusedPermissionLocksTheSwitchButNotTheWayOff)
{
    auto model = make(Status::denied, true);
    EXPECT_TRUE(model->isEnabled()); // shown as stored
    model->setToggle(true);
    // With the permission already denied, turning on neither asks again nor emits an edit.
    EXPECT_EQ(permission->requests, 0);
    EXPECT_TRUE(edits.empty());
    EXPECT_TRUE(model->canOpenSettings());
    model->openSettings();
    EXPECT_EQ(settings->opens, 1);

    // Turning off needs no permission, so it passes the lock and is emitted for saving.
    model->setToggle(false);
    EXPECT_EQ(edits, std::vector<bool>{false});
}

TEST_F(MicrophoneSettings, APermissionGrantedOutsideShowsWhenTheAppComesBack)
{
    auto model = make(Status::denied, true);
    permission->current = Status::granted;
    EXPECT_TRUE(model->isToggleLocked()); // not read until the app is active again
    activation->becomeActive();
    EXPECT_FALSE(model->isToggleLocked());
    EXPECT_TRUE(model->isEnabled()); // the stored setting was never touched
    EXPECT_TRUE(edits.empty());
    // Now that the permission is granted, off and on both go straight through as edits, without a
    // request.
    model->setToggle(false);
    model->setToggle(true);
    EXPECT_EQ(edits, (std::vector<bool>{false, true}));
    EXPECT_EQ(permission->requests, 0);
}

// "Open Settings" shows only where the desktop has settings to open; whether it
// has is read again when the app comes back, as the permission is.
TEST_F(MicrophoneSettings, TheSettingsButtonLeadsOnlyWhereTheDesktopHasSettings)
{
    const struct
    {
        const char *name;
        bool availableAtFirst;
        bool availableOnReturn;
    } cases[] = {
        {"a desktop with sound settings", true, true},
        {"a desktop with none", false, false},
        {"a mixer installed meanwhile", false, true},
        {"the settings program removed meanwhile", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings->available = c.availableAtFirst;
        // The model is built after the first availability is set and keeps that reading until
        // becomeActive, so each case checks the old and the new value in turn.
        auto model = make(Status::denied);
        EXPECT_EQ(model->canOpenSettings(), c.availableAtFirst);
        settings->available = c.availableOnReturn;
        activation->becomeActive();
        EXPECT_EQ(model->canOpenSettings(), c.availableOnReturn);
    }

    // A button pressed just as its program went is hidden at once.
    settings->available = true;
    auto model = make(Status::denied);
    // The program goes after the model has read it as available, so the press still reaches the
    // opener once; the model then looks again without waiting for the app to come back.
    settings->available = false;
    settings->opens = 0;
    model->openSettings();
    EXPECT_EQ(settings->opens, 1);
    EXPECT_FALSE(model->canOpenSettings());
}

// Each hook of the section is required: the model is not built without it.
TEST_F(MicrophoneSettings, AModelWithoutAHookIsRefusedByName)
{
    // Every case leaves out exactly one hook, so the error must name that one alone.
    const struct
    {
        const char *hook;
        MicrophoneSettingsModel::Parts parts;
    } cases[] = {
        {"permission", {nullptr, activation, settings}},
        {"activation", {permission, nullptr, settings}},
        {"systemSettings", {permission, activation, nullptr}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hook);
        try {
            MicrophoneSettingsModel model(c.parts);
            // Reached only when the constructor did not throw; without it a model built with a
            // null hook would pass silently.
            ADD_FAILURE() << "built without its hook";
        } catch (const MissingHookError &error) {
            EXPECT_EQ(error.hooks(), QStringList{QStringLiteral("MicrophoneSettingsModel::Parts::") + QLatin1String(c.hook)});
        }
    }
}

} // namespace
