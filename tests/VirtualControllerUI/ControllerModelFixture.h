/*
 * Gives tests a ControllerModel whose surroundings they control and can inspect: a recording sink,
 * counted haptics, in-memory preferences, fake motion and a temporary folder. A test first fills
 * the folder and preferences, then calls start(), which builds the model from them and joins it to
 * the sink. Calling start() again acts as a restart, since files, preferences and recorded calls
 * stay while the model is new.
 */
#pragma once

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

namespace veltrana::test {

// Everything a sink is handed, in order.
class RecordingSink final : public GamepadSink
{
public:
    struct Move
    {
        int dx, dy;
        bool operator==(const Move &) const = default;
    };
    struct Wheel
    {
        int delta;
        bool operator==(const Wheel &) const = default;
    };
    struct Button
    {
        MouseButton button;
        bool pressed;
        bool operator==(const Button &) const = default;
    };
    using Call = std::variant<GamepadState, Move, Wheel, Button>;

    void sendState(const GamepadState &state) override { calls.emplace_back(state); }
    void movePointer(int dx, int dy) override { calls.emplace_back(Move{dx, dy}); }
    void scrollWheel(int delta) override { calls.emplace_back(Wheel{delta}); }
    void setMouseButton(MouseButton button, bool pressed) override { calls.emplace_back(Button{button, pressed}); }

    // Returns a copy with the states in order, so calls made later do not show up in it.
    [[nodiscard]] std::vector<GamepadState> states() const
    {
        std::vector<GamepadState> out;
        for (const Call &call : calls) {
            if (const auto *state = std::get_if<GamepadState>(&call))
                out.push_back(*state);
        }
        return out;
    }

    // One list for all kinds of call keeps the order between, say, a state and a pointer move.
    std::vector<Call> calls;
};

class CountingHaptics final : public ImpactFeedback
{
public:
    void impactOccurred() override { ++taps; }
    int taps = 0;
};

// A model over a temporary layouts folder, in-memory preferences, fake motion and a clock the
// test moves by hand.
class ControllerModelTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    // Only a path: the folder is not made here, and tests check that it stays absent until
    // something is saved.
    QString layouts = QDir(root.path()).filePath(QStringLiteral("Layouts"));
    InMemoryPreferencesStore preferences;
    FakeMotionSource motion;
    CountingHaptics haptics;
    double clock = 100;
    RecordingSink sink;
    // Declared last, so it is destroyed first, while everything its environment and sink pointers
    // refer to still exists.
    std::unique_ptr<ControllerModel> model;

    void start()
    {
        model = std::make_unique<ControllerModel>(ControllerModel::Environment{
            &preferences, layouts, &motion, &haptics, [this] { return clock; }});
        model->setSink(&sink);
    }

    // A new store on the same folder, so tests read what is on disk and not what the model holds.
    [[nodiscard]] LayoutStore store() const { return LayoutStore(layouts); }

    static ControllerLayout stored(const QString &name, QSizeF canvas = {852, 393})
    {
        ControllerLayout layout = ControllerLayout::defaultLayout(canvas);
        layout.name = name;
        return layout;
    }

    // The centre, in canvas points, of the model's first control of `kind`.
    [[nodiscard]] QPointF centreOf(ControlKind kind) const
    {
        // Needs start() first. A miss fails the test but still returns (0, 0), so the test runs
        // on.
        for (const auto &element : model->layout().elements) {
            if (element.kind == kind)
                return element.frame(model->canvasSize()).center();
        }
        ADD_FAILURE() << "no such control";
        return {};
    }

    // Unlike centreOf, a miss gives a null id and reports no failure.
    [[nodiscard]] QUuid idOf(ControlKind kind) const
    {
        for (const auto &element : model->layout().elements) {
            if (element.kind == kind)
                return element.id;
        }
        return {};
    }
};

} // namespace veltrana::test
