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
        permission->current = status;
        auto model = std::make_unique<MicrophoneSettingsModel>(
            MicrophoneSettingsModel::Parts{permission, activation, [this] {
                                               ++settingsOpened;
                                               return true;
                                           }},
            enabled);
        QObject::connect(model.get(), &MicrophoneSettingsModel::enabledEdited, model.get(),
                         [this](bool on) { edits.push_back(on); });
        return model;
    }

    std::shared_ptr<FakeMicrophonePermission> permission = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<FakeApplicationActivation> activation = std::make_shared<FakeApplicationActivation>();
    std::vector<bool> edits;
    int settingsOpened = 0;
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
        EXPECT_TRUE(model->isToggleLocked());
        EXPECT_FALSE(model->isEnabled());

        permission->answer(allowed);
        veltrana::testing::drainEvents();
        EXPECT_FALSE(model->isRequestingPermission());
        EXPECT_EQ(model->isEnabled(), allowed);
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
    EXPECT_EQ(permission->requests, 0);
    EXPECT_TRUE(edits.empty());
    model->openSettings();
    EXPECT_EQ(settingsOpened, 1);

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
    model->setToggle(false);
    model->setToggle(true);
    EXPECT_EQ(edits, (std::vector<bool>{false, true}));
    EXPECT_EQ(permission->requests, 0);
}

} // namespace
