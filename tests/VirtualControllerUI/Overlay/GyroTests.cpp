/*
 * Checks when motion updates run and how the gyro panel edits the layout. The first test drives
 * the view model without any window: updates need a layout with a gyro output, a view on screen
 * and a closed editor, and they stop as soon as one of these is gone. The second clicks through
 * the real panel, whose changes go straight into the layout being edited and last only if the edit
 * is committed.
 */
#include "tests/VirtualControllerUI/Overlay/OverlayFixture.h"

using namespace veltrana;
using namespace veltrana::test;

namespace {

class GyroTest : public OverlayTest
{
protected:
    // Needs start() to have run. Apart from the mode, the settings keep their defaults. The ASSERT
    // leaves only this helper, so the calling test goes on after a failure.
    void withGyro(GyroOutputMode mode)
    {
        model->beginEditing();
        GyroSettings settings;
        settings.mode = mode;
        model->setGyroSettings(settings);
        ASSERT_TRUE(model->commitEditing());
    }

    [[nodiscard]] bool shown(const char *name) const
    {
        QQuickItem *item = find(QLatin1String(name));
        // isVisible() is also false when a parent is hidden, and a missing item counts as not
        // shown.
        return item && item->isVisible();
    }

    void openPanel()
    {
        model->beginEditing();
        click(QStringLiteral("gyroButton"));
        // The panel need not be there right after the click, so events are processed for up to two
        // seconds until it is.
        ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return shown("gyroSettingsPanel"); }, std::chrono::seconds(2)));
        nextFrame();
    }
};

TEST_F(GyroTest, AimingRunsOnlyWhilePlayingALayoutThatWantsIt)
{
    start();
    {
        // No gyro settings: the overlay never starts motion updates.
        ControllerViewModel view;
        // This view lives in its own block so that it is gone before the next one takes over the
        // same model and motion source.
        view.setModel(model.get());
        view.setOnScreen(true);
        EXPECT_FALSE(motion.isActive());
    }
    withGyro(GyroOutputMode::mouse);
    // Held by pointer so that the test can destroy it while the gyro is running.
    auto view = std::make_unique<ControllerViewModel>();
    view->setModel(model.get());
    EXPECT_FALSE(motion.isActive()) << "not on screen yet";
    view->setOnScreen(true);
    EXPECT_TRUE(motion.isActive());

    model->beginEditing();
    EXPECT_FALSE(motion.isActive()) << "the editor stops aiming";
    view->setGyroMode(QStringLiteral("off"));
    ASSERT_TRUE(model->commitEditing());
    EXPECT_FALSE(motion.isActive()) << "the edited layout no longer wants it";

    model->beginEditing();
    view->setGyroMode(QStringLiteral("rightStick"));
    ASSERT_TRUE(model->commitEditing());
    EXPECT_TRUE(motion.isActive()) << "closing the editor starts it again";

    // Leaving the screen stops the updates and takes the gyro off the right stick.
    view.reset();
    EXPECT_FALSE(motion.isActive());
    EXPECT_EQ(model->gyroStick(), StickValue::zero());
}

TEST_F(GyroTest, ThePanelShowsTheRowsOfTheChosenOutputAndKeepsHiddenValues)
{
    start();
    show();
    openPanel();
    EXPECT_TRUE(shown("gyroOutputPicker"));
    EXPECT_FALSE(shown("gyroActivationPicker"));
    EXPECT_FALSE(shown("gyroSensitivitySlider"));
    EXPECT_FALSE(shown("gyroHelpText"));
    // The layout still has no gyro settings at all, which differs from having settings whose mode
    // is off.
    EXPECT_EQ(model->layout().gyroSettings, std::nullopt) << "opening the panel changes nothing";
    EXPECT_EQ(find(QStringLiteral("gyroButton"))->property("tint").value<QColor>(), QColor(Qt::white));

    click(QStringLiteral("gyroOutput_mouse"));
    ASSERT_TRUE(model->layout().gyroSettings.has_value());
    EXPECT_EQ(model->layout().gyroSettings->mode, GyroOutputMode::mouse);
    for (const char *row : {"gyroActivationPicker", "gyroSensitivitySlider", "gyroInvertHorizontal", "gyroInvertVertical", "gyroHelpText"})
        EXPECT_TRUE(shown(row)) << row;
    EXPECT_EQ(find(QStringLiteral("gyroHelpText"))->property("text").toString(),
              QStringLiteral("Turn your controller or handheld to move the pointer, like a mouse."));
    EXPECT_EQ(find(QStringLiteral("gyroSensitivityText"))->property("text").toString(), QStringLiteral("1.00"));
    EXPECT_NE(find(QStringLiteral("gyroButton"))->property("tint").value<QColor>(), QColor(Qt::white)) << "green while on";

    click(QStringLiteral("gyroOutput_rightStick"));
    EXPECT_EQ(find(QStringLiteral("gyroHelpText"))->property("text").toString(),
              QStringLiteral("Turn your controller or handheld to look around; it adds to your thumb on the right stick."));

    click(QStringLiteral("gyroInvertVertical"));
    EXPECT_TRUE(model->layout().gyro().invertVertical);
    // Setting the value from code does not count as the user dragging the slider, so the moved
    // signal is raised by hand to pass the value on.
    find(QStringLiteral("gyroSensitivitySlider"))->setProperty("value", 4.0);
    QMetaObject::invokeMethod(find(QStringLiteral("gyroSensitivitySlider")), "moved");
    EXPECT_DOUBLE_EQ(model->layout().gyro().sensitivity, 4.0);
    EXPECT_EQ(find(QStringLiteral("gyroSensitivityText"))->property("text").toString(), QStringLiteral("4.00"));

    // Off hides the rows; the values come back with the next output.
    click(QStringLiteral("gyroOutput_off"));
    EXPECT_FALSE(shown("gyroSensitivitySlider"));
    click(QStringLiteral("gyroOutput_mouse"));
    EXPECT_DOUBLE_EQ(model->layout().gyro().sensitivity, 4.0);
    EXPECT_TRUE(model->layout().gyro().invertVertical);

    // Cancel drops the panel's changes with the rest of the edit.
    click(QStringLiteral("cancelButton"));
    // The whole test was one edit, so cancelling returns to no settings at all, not to the mode
    // off.
    EXPECT_EQ(model->layout().gyroSettings, std::nullopt);
}

} // namespace
