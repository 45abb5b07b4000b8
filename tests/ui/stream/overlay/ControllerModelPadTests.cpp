/*
 * Wires a real ControllerModel to the stream's touch controls and checks what arrives at a fake
 * stream target. Touches go in through the model and come out as stored gamepad states, while a
 * virtual SDL pad plays the controller being plugged in and removed. Changes in controller
 * presence take effect when poll() is called, so the tests call it by hand.
 */
#include "VeltranaPhone/ui/stream/overlay/ControllerModelPad.h"

#include "FakeStreamPadTarget.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::FakeStreamPadTarget;

// The real virtual controller behind the touch controls: a finger on its A button reaches the
// stream's virtual pad, and a controller plugged in releases it before the pad is detached.
class TouchControlsWithTheVirtualController : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::prepareSDLForTests(); }

    void SetUp() override
    {
        m_model = std::make_unique<ControllerModel>(ControllerModel::Environment{
            &m_preferences, QDir(m_root.path()).filePath(QStringLiteral("Layouts")), nullptr, nullptr,
            [] { return 100.0; }});
        // The canvas needs its size before a test asks for a control's centre, since element
        // frames are worked out from it.
        m_model->updateCanvasSize({852, 393});
        m_presence = std::make_shared<SDLControllerPresence>();
        m_controls.setTouchUse(&m_touch);
        m_controls.setPresence(m_presence);
        m_controls.setTarget(m_target);
        m_controls.setControllerModel(m_model.get());
    }

    // Returns the centre of the first layout element of this kind. If there is none, it records a
    // failure and returns (0, 0), so the test runs on with a point that may hit nothing.
    [[nodiscard]] QPointF centreOf(ControlKind kind) const
    {
        for (const auto &element : m_model->layout().elements)
            if (element.kind == kind)
                return element.frame(m_model->canvasSize()).center();
        ADD_FAILURE() << "no such control";
        return {};
    }

    QTemporaryDir m_root;
    InMemoryPreferencesStore m_preferences;
    std::unique_ptr<ControllerModel> m_model;
    std::shared_ptr<SDLControllerPresence> m_presence;
    std::shared_ptr<FakeStreamPadTarget> m_target = std::make_shared<FakeStreamPadTarget>();
    TouchUse m_touch{true};
    // Declared last and so destroyed first, while the model and touch state it was given by
    // pointer still exist.
    StreamTouchControlsModel m_controls;
};

TEST_F(TouchControlsWithTheVirtualController, ATouchReachesTheStreamAndAControllerReleasesIt)
{
    m_target->connectSender();
    m_controls.appear();
    ASSERT_EQ(m_target->stored, std::optional(VirtualGamepadState{}));

    m_model->touchBegan(1, centreOf(ControlKind::button(ButtonID::a)));
    ASSERT_TRUE(m_target->stored);
    EXPECT_EQ(m_target->stored->buttons, gamepadButton::a);

    {
        // The inner block bounds the pad's lifetime: its end unplugs the controller, and the
        // poll() after it brings the touch controls back with an idle state.
        test::VirtualSDLPad pad;
        ASSERT_TRUE(pad.attached());
        m_presence->poll();
        EXPECT_FALSE(m_controls.touchControlsVisible());
        // Guards the two index reads below. The order matters: detaching without the idle state
        // first could leave A held in the stream.
        ASSERT_GE(m_target->history.size(), 3u);
        const auto last = m_target->history.size() - 1;
        EXPECT_EQ(m_target->history[last - 1], std::optional(VirtualGamepadState{})); // released first
        EXPECT_EQ(m_target->history[last], std::nullopt);                            // then detached
    }
    m_presence->poll();
    EXPECT_TRUE(m_controls.touchControlsVisible());
    EXPECT_EQ(m_target->stored, std::optional(VirtualGamepadState{}));
}

TEST_F(TouchControlsWithTheVirtualController, EditOpensTheEditorAndPointerOutputIsBridged)
{
    m_controls.appear();
    m_controls.toggleKeyboard();
    m_controls.editControls();
    EXPECT_TRUE(m_model->isEditing());
    EXPECT_TRUE(m_controls.editing());
    // The keyboard was switched on just before, so this shows that opening the editor closes it.
    EXPECT_FALSE(m_controls.keyboardActive());

    m_target->connectSender();
    ControllerModelSink sink(m_controls.bridge());
    // Values are cut to 16 bits, not wrapped: 40000 becomes 32767 and -50000 becomes -32768, while
    // -3 passes unchanged. The right button goes out as number 3.
    sink.movePointer(40000, -3);
    sink.setMouseButton(MouseButton::right, true);
    sink.scrollWheel(-50000);
    EXPECT_EQ(m_target->sender->moves, (std::vector<std::pair<std::int16_t, std::int16_t>>{{32767, -3}}));
    EXPECT_EQ(m_target->sender->buttons, (std::vector<std::pair<bool, std::uint8_t>>{{true, 3}}));
    EXPECT_EQ(m_target->sender->wheel, (std::vector<std::int16_t>{-32768}));
}

} // namespace
} // namespace veltrana
