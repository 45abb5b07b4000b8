// The binary sets its language in one place only: English, or what a screenshot run names.
#include "SettingsTexts.h"

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/ui/settings/sections/StreamSettingsFields.h"
#include "VeltranaPhone/ui/settings/model/MicrophoneSettingsModel.h"
#include "VeltranaPhone/ui/settings/model/TextInputTriggerSequenceCapture.h"

#include "SettingsQuick.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Expected texts come from the same localization tables as the screen's, so the checks do not
// depend on the English wording.
QString text(const char *key)
{
    return localizedString(QString::fromLatin1(key));
}

// The settings as the games view model holds them, with the writes counted.
struct HeldSettings
{
    // A test may assign to this directly. That bypasses the counter, so writes counts just what
    // the fields object stored.
    StreamSettings value;
    int writes = 0;

    std::unique_ptr<StreamSettingsFields> fields()
    {
        // The getter returns a copy and the setter replaces the whole record. Both capture this,
        // so the HeldSettings must stay in place for as long as the fields are used.
        return std::make_unique<StreamSettingsFields>([this] { return value; },
                                                      [this](StreamSettings next) {
                                                          value = std::move(next);
                                                          ++writes;
                                                      });
    }
};

// Drives the fields without a window and checks the record after each change, because one row's
// write may have to correct another field.
TEST(SettingsFields, WritesKeepTheRecordsRules)
{
    HeldSettings held;
    held.value.textInputTriggerSequence = ControllerButtonSequence{{ControllerSequenceButton::options}};
    // With the Steam gesture off, the move of the overlay button is what makes the sequence clash.
    held.value.enableSteamOverlayGesture = false;
    auto fields = held.fields();
    // Options alone clashes with the overlay button once it moves there: the default chord.
    ASSERT_TRUE(fields->overlayButton()->activate(1));
    EXPECT_EQ(held.value.overlayTriggerButton, OverlayTriggerButton::options);
    EXPECT_EQ(held.value.textInputTriggerSequence, ControllerButtonSequence::defaultChord());

    // Restores the single Options button, this time with the overlay on Start. The overlay no
    // longer clashes with it, so switching the Steam gesture on is what has to bring the default
    // chord back.
    held.value.overlayTriggerButton = OverlayTriggerButton::start;
    held.value.textInputTriggerSequence = ControllerButtonSequence{{ControllerSequenceButton::options}};
    fields->setSteamOverlayGesture(true);
    EXPECT_EQ(held.value.textInputTriggerSequence, ControllerButtonSequence::defaultChord());

    // Set behind the fields' back, so refresh() is needed before the row is read. The mode is a
    // valid value the row does not list, and choosing a listed row from that state must still
    // write.
    held.value.defaultRemoteInputMode = RemoteInputMode::gamepadMouse;
    fields->refresh();
    EXPECT_EQ(fields->defaultInputMode()->currentRow(), -1); // matches no offered mode
    ASSERT_TRUE(fields->defaultInputMode()->activate(1));
    EXPECT_EQ(held.value.defaultRemoteInputMode, RemoteInputMode::dualsense);

    // Three presses of 0.05 go from 1.00 through 1.05 and 1.10 to 1.15, shown with two decimals.
    held.value.rumbleIntensity = 1.0;
    for (int press = 0; press < 3; ++press)
        fields->stepRumbleIntensity(+1);
    EXPECT_EQ(fields->rumbleIntensityText(), QStringLiteral("1.15×"));
    // 60 minutes is the upper limit, so a step up leaves the value as it is.
    held.value.sessionEndWarningMinutes = 60;
    fields->stepSessionEndWarning(+1);
    EXPECT_EQ(held.value.sessionEndWarningMinutes, 60);
}

// Four settings sections in one scrolling column, inside the stack that opens sub-pages. The
// fields and microphone properties are required and must be passed in when the scene is created.
// The dataActions object is plain QML: its functions set dialog properties or raise counters, so a
// click on a storage button deletes nothing.
const QByteArray sectionsScene = R"(
import QtQuick
import Veltrana.Theme
import Veltrana.Settings
SettingsStack {
    id: stack
    focus: true
    required property var fields
    required property var microphone
    property var dataActions: QtObject {
        property bool dataActionsBusy: false
        property bool isPerformingDataAction: false
        property string dialogKind: ""
        property string dialogTitle: ""
        property string dialogMessage: ""
        property int clearRequests: 0
        property int signOuts: 0
        function requestClearCache() { clearRequests++; dialogKind = "confirmClearCache"; dialogTitle = "Clear Cache?" }
        function requestResetAllData() {}
        function performSignOut() { signOuts++ }
        function confirmDialog() { dialogKind = "" }
        function closeDialog() { dialogKind = "" }
    }
    initialItem: FocusScope {
        focus: true
        Flickable {
            anchors.fill: parent
            contentHeight: column.height
            Column {
                id: column
                width: stack.width
                ControllerSection { width: parent.width; fields: stack.fields; focus: true }
                MicrophoneSection { width: parent.width; microphone: stack.microphone }
                AccountSection {
                    width: parent.width; dataActions: stack.dataActions; signedIn: true
                    displayName: "Player One"; email: ""; maxStreamQuality: "3840x1600 @ 120fps"; timeRemaining: "1h 5m"
                }
                StorageSection { width: parent.width; dataActions: stack.dataActions }
            }
        }
    }
    DataActionsDialog { dataActions: stack.dataActions }
}
)";

class SettingsSections : public ::testing::Test
{
protected:
    SettingsSections()
    {
        // Starts at the lowest delay, so the first click on the decrement button meets the limit.
        held.value.textInputTriggerDelayMs = 50;
        fields = held.fields();
        // No controller attached: the chord page can only say so.
        fields->setCaptureFactory([this](ControllerButtonSequence sequence, OverlayTriggerButton overlay, bool steam) {
            TextInputTriggerSequenceCapture::Parts parts;
            // An empty controller list makes the capture report that no controller is connected,
            // which the chord page test checks.
            parts.controllers = [] { return std::vector<std::shared_ptr<GameController>>(); };
            // Time and sleep both come from the virtual clock, so the capture does not depend on
            // real time.
            parts.now = clock.timeSource().now;
            parts.sleep = clock.timeSource().sleep;
            parts.claims = &claims;
            return std::make_unique<TextInputTriggerSequenceCapture>(std::move(parts), sequence, overlay, steam);
        });
        // Set before the model is built, so the section starts in the refused state.
        permission->current = MicrophonePermission::Status::denied;
        microphone = std::make_unique<MicrophoneSettingsModel>(
            MicrophoneSettingsModel::Parts{permission, activation, systemSettings});
    }

    HeldSettings held;
    VirtualClock clock;
    ControllerGestureClaim claims;
    // Declared after held, clock and claims because its callbacks refer to them: it is destroyed
    // first, while they still exist.
    std::unique_ptr<StreamSettingsFields> fields;
    // The fakes are shared with the model, so a test can change their state later and the model
    // sees it.
    std::shared_ptr<FakeMicrophonePermission> permission = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<FakeApplicationActivation> activation = std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<FakeSystemSettingsOpener> systemSettings = std::make_shared<FakeSystemSettingsOpener>();
    std::unique_ptr<MicrophoneSettingsModel> microphone;
};

TEST_F(SettingsSections, StepsTogglesAndTheChordPageWorkOnScreen)
{
    // click() does not scroll, and a row outside the window could not be hit. The height of 2100
    // leaves room for the four sections.
    test::QuickScene scene(sectionsScene,
                           {{QStringLiteral("fields"), QVariant::fromValue(static_cast<QObject *>(fields.get()))},
                            {QStringLiteral("microphone"), QVariant::fromValue(static_cast<QObject *>(microphone.get()))}},
                           QSize(520, 2100));
    ASSERT_TRUE(scene.root());
    QQuickItem *delay = scene.waitFor(QStringLiteral("settings.controller.text-input-hold-delay.value"));
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->property("text").toString(), QStringLiteral("50 ms"));
    scene.click(scene.item(QStringLiteral("settings.controller.text-input-hold-delay.decrement"))); // at the floor
    // A step stopped by the limit must not store anything, not even the same value again.
    EXPECT_EQ(held.writes, 0);
    scene.click(scene.item(QStringLiteral("settings.controller.text-input-hold-delay.increment")));
    // One step is 50 ms, so 50 becomes 100. The text item found earlier is still the one on screen
    // and follows the new value.
    EXPECT_EQ(held.value.textInputTriggerDelayMs, 100);
    EXPECT_EQ(delay->property("text").toString(), QStringLiteral("100 ms"));

    scene.click(scene.item(QStringLiteral("settings.controller-deadzone.increment")));
    // The record keeps a fraction and the row shows a percentage: 0.16 reads as 16%. The
    // comparison allows for floating-point rounding, since 0.16 has no exact binary form.
    EXPECT_DOUBLE_EQ(held.value.controllerDeadzone, 0.16);
    EXPECT_EQ(scene.item(QStringLiteral("settings.controller-deadzone.value"))->property("text").toString(),
              QStringLiteral("16%"));

    // Makes sure the intensity row is there first; otherwise its absence after the click would
    // prove nothing.
    ASSERT_TRUE(scene.item(QStringLiteral("settings.rumble-intensity")));
    scene.click(scene.item(QStringLiteral("settings.rumble-enabled")));
    EXPECT_FALSE(held.value.rumbleEnabled);
    EXPECT_TRUE(scene.waitGone(QStringLiteral("settings.rumble-intensity")));

    // A refused microphone permission locks the switch and offers the system's settings, which
    // the button opens; on a desktop without any the button is not there.
    ASSERT_TRUE(scene.item(QStringLiteral("settings.microphone.open-settings")));
    scene.click(scene.item(QStringLiteral("settings.microphone.open-settings")));
    EXPECT_EQ(systemSettings->opens, 1);
    scene.click(scene.item(QStringLiteral("settings.microphone.enabled")));
    EXPECT_FALSE(held.value.micEnabled);
    // The flag has to change before becomeActive(), because coming back to the application is the
    // moment at which the section looks again.
    systemSettings->available = false;
    activation->becomeActive();
    EXPECT_TRUE(scene.waitGone(QStringLiteral("settings.microphone.open-settings")));

    // The storage buttons only ask; the dialog shows the confirmation.
    scene.click(scene.item(QStringLiteral("settings.clear-cache")));
    // The click calls requestClearCache(), which sets dialogKind, and that makes the dialog
    // appear. Cancel goes the other way: dialogKind becomes empty and the button disappears.
    ASSERT_TRUE(scene.waitFor(QStringLiteral("settings.data-dialog.primary")));
    EXPECT_EQ(scene.item(QStringLiteral("settings.data-dialog.primary"))->property("text").toString(), text("clear_cache"));
    scene.shoot(QStringLiteral("settings-sections.png"));
    scene.click(scene.item(QStringLiteral("settings.data-dialog.cancel")));
    EXPECT_TRUE(scene.waitGone(QStringLiteral("settings.data-dialog.primary")));

    scene.click(scene.item(QStringLiteral("settings.controller.text-input-buttons")));
    QQuickItem *start = scene.waitFor(QStringLiteral("settings.controller.text-input-buttons.start-listening"));
    ASSERT_TRUE(start);
    // The key goes to whichever item has the focus, so the page transition must be over before
    // Return is pressed.
    scene.waitIdle();
    scene.key(Qt::Key_Return); // Start Listening has the focus
    QQuickItem *message = scene.waitFor(QStringLiteral("settings.controller.text-input-buttons.message"));
    ASSERT_TRUE(message);
    // Listening ends at once with this message, because the capture factory above supplies no
    // controllers.
    EXPECT_EQ(message->property("text").toString(), text("capture_text_input_buttons_no_controller"));
    scene.shoot(QStringLiteral("settings-chord-page.png"));
    // Escape leaves the chord page. The transition has to finish before the page counts as gone.
    scene.key(Qt::Key_Escape);
    scene.waitIdle();
    EXPECT_TRUE(scene.waitGone(QStringLiteral("settings.controller.text-input-buttons.page")));
}

} // namespace
} // namespace veltrana

namespace veltrana {
namespace {

// The text item under `root` that reads `wanted`, visible or not.
QQuickItem *textItem(QQuickItem *root, const QString &wanted)
{
    // Accepts null, so the root of a scene that failed to load can be passed in.
    if (!root)
        return nullptr;
    // The whole text must match. Items without a text property read as an empty string, so wanted
    // must not be empty.
    if (root->property("text").toString() == wanted)
        return root;
    // Depth first, with a parent checked before its children; the first match ends the search.
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = textItem(child, wanted))
            return found;
    }
    return nullptr;
}

TEST(GameSection, AFreeMembershipLocksSavingInGameSettingsWithTheNoticeInTheWarningColour)
{
    HeldSettings held;
    auto fields = held.fields();
    // The name filled in here must equal the membershipLabel given to the scene below, or the
    // notice would not be found by its text.
    const QString free = formatPrintf(text("save_in_game_settings_free_unavailable"), {QStringLiteral("Free")});
    // Pairs the membership flag with both the expected words and the expected colour, so the right
    // text in the wrong colour still fails.
    const struct
    {
        bool isFree;
        QString description;
        QColor colour;
    } cases[] = {
        {true, free, QColor(QStringLiteral("#ff9f0a"))},
        {false, text("save_in_game_settings_description"), QColor::fromRgbF(1, 1, 1, 0.72)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.isFree);
        // A new scene for each case, because the membership flag is handed over as an initial
        // property.
        test::QuickScene scene(R"(
            import QtQuick
            import Veltrana.Settings
            GameSection { width: 520; membershipLabel: "Free" }
        )",
                               {{QStringLiteral("fields"), QVariant::fromValue(static_cast<QObject *>(fields.get()))},
                                {QStringLiteral("isFreeMembership"), c.isFree}},
                               QSize(520, 400));
        ASSERT_TRUE(scene.root());
        QQuickItem *notice = textItem(scene.root(), c.description);
        ASSERT_TRUE(notice);
        // Compares 8 bits per channel, alpha included, so it does not matter how each colour was
        // specified. The opacity of 0.72 becomes 184 out of 255, while the warning colour is fully
        // opaque.
        EXPECT_EQ(notice->property("color").value<QColor>().rgba(), c.colour.rgba());
    }
}

} // namespace
} // namespace veltrana
