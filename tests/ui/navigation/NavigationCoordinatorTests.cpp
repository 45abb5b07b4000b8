/*
 * Replays context stacks against a coordinator whose active mode is that of the top context, or
 * tabs when the stack is empty. The table-driven suite builds a fresh coordinator per case and
 * compares mode, stack size and signal count after each step. A second test sets the mode
 * directly, without contexts. The last one drives the coordinator from QML, where a blocker inside
 * a Loader pushes and pops its own context as the properties it is bound to change.
 */
#include "VeltranaPhone/ui/navigation/ControllerNavigationBlocker.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

// A statically linked QML module must be imported in C++ as well, or the page below could not
// resolve its import of Veltrana.Navigation.
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)

namespace veltrana {
namespace {

using Mode = UIControllerNavigationCoordinator::Mode;

struct Push
{
    // Index into the three ids the test generates, so 0 to 2. Using a number again means the same
    // context.
    int id;
    Mode mode;
};
struct Pop
{
    int id;
};
struct TearDown
{
};
using Step = std::variant<Push, Pop, TearDown>;

struct Expect
{
    Step step;
    Mode mode; // after the step
    size_t stackSize;
    int changes; // activeModeChanged signals the step sent
};

struct StackCase
{
    const char *name;
    std::vector<Expect> steps;
};

class CoordinatorStack : public ::testing::TestWithParam<StackCase>
{
};

TEST_P(CoordinatorStack, ModeFollowsTheTopContext)
{
    UIControllerNavigationCoordinator coordinator;
    QSignalSpy spy(&coordinator, &UIControllerNavigationCoordinator::activeModeChanged);
    const QUuid ids[] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    EXPECT_EQ(coordinator.activeMode(), Mode::tabs);
    int index = 0;
    for (const Expect &expect : GetParam().steps) {
        // Clearing first makes the count below belong to this step alone instead of adding up over
        // the case.
        spy.clear();
        // get_if gives null for an alternative that is not held, so the final else stands for
        // TearDown. A new kind of step needs its own branch before it.
        if (const auto *push = std::get_if<Push>(&expect.step))
            coordinator.pushContext(ids[push->id], push->mode);
        else if (const auto *pop = std::get_if<Pop>(&expect.step))
            coordinator.popContext(ids[pop->id]);
        else
            coordinator.tearDown();
        EXPECT_EQ(coordinator.activeMode(), expect.mode) << "step " << index;
        EXPECT_EQ(coordinator.contexts().size(), expect.stackSize) << "step " << index;
        EXPECT_EQ(spy.count(), expect.changes) << "step " << index;
        ++index;
    }
}

// The lambda turns each name into part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinatorStack,
    ::testing::Values(
        StackCase{"StreamOverModal",
                  {{Push{0, Mode::modal}, Mode::modal, 1, 1},
                   {Push{1, Mode::streaming}, Mode::streaming, 2, 1},
                   {Pop{1}, Mode::modal, 1, 1},
                   {Pop{0}, Mode::tabs, 0, 1}}},
        StackCase{"PoppingAnUnknownContextChangesNothing",
                  {{Push{0, Mode::modal}, Mode::modal, 1, 1}, {Pop{2}, Mode::modal, 1, 0}}},
        StackCase{"PushingTheSameContextReplacesItInPlace",
                  {{Push{0, Mode::modal}, Mode::modal, 1, 1},
                   {Push{1, Mode::carousel}, Mode::carousel, 2, 1},
                   // Not on top: its entry changes, the top (and so the mode) stays.
                   {Push{0, Mode::streaming}, Mode::carousel, 2, 0},
                   {Pop{1}, Mode::streaming, 1, 1}}},
        StackCase{"PoppingBelowTheTopKeepsTheMode",
                  {{Push{0, Mode::modal}, Mode::modal, 1, 1},
                   {Push{1, Mode::streaming}, Mode::streaming, 2, 1},
                   {Pop{0}, Mode::streaming, 1, 0}}},
        StackCase{"SameModePushedTwiceNotifiesOnce",
                  {{Push{0, Mode::modal}, Mode::modal, 1, 1}, {Push{1, Mode::modal}, Mode::modal, 2, 0}}},
        StackCase{"TearDownFromModalIsOneChange",
                  {{Push{0, Mode::modal}, Mode::modal, 1, 1},
                   {Push{1, Mode::modal}, Mode::modal, 2, 0},
                   {TearDown{}, Mode::tabs, 0, 1},
                   {TearDown{}, Mode::tabs, 0, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CoordinatorMode, SettingTheSameModeNotifiesNoOne)
{
    UIControllerNavigationCoordinator coordinator;
    QSignalSpy spy(&coordinator, &UIControllerNavigationCoordinator::activeModeChanged);
    coordinator.setActiveMode(Mode::tabs);
    EXPECT_EQ(spy.count(), 0);
    coordinator.setActiveMode(Mode::carousel);
    coordinator.setActiveMode(Mode::carousel);
    // The spy was not cleared, so this covers all three calls: tabs on a fresh coordinator sends
    // 0, the first carousel 1, the second 0.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(coordinator.handlerOwnershipID().isNull());
}

// A page shown in a QML loader: its blocker pushes while the page is shown and active, keeps its
// identifier when it goes and comes back, and pops when the page is destroyed.
TEST(NavigationBlocker, PagesPushWhileShownAndPopWhenGone)
{
    // Declared first so that it is destroyed last: the page, the component and the engine go
    // before it, and a blocker that still lives then can reach its coordinator.
    UIControllerNavigationCoordinator coordinator;
    QQmlEngine engine;
    // Must be set before create(), because the page's binding "coordinator: navigation" looks the
    // name up in this context.
    engine.rootContext()->setContextProperty(QStringLiteral("navigation"), &coordinator);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Veltrana.Navigation
Item {
    property bool sheetShown: true
    property bool pageAlive: true
    property alias blocker: loader.item
    Loader {
        id: loader
        active: pageAlive
        sourceComponent: ControllerNavigationBlocker {
            coordinator: navigation
            modeName: "carousel"
            active: sheetShown
        }
    }
}
)",
                      QUrl(QStringLiteral("file:///veltrana-test/Page.qml")));
    // create() hands ownership to the caller and returns null when the source has errors.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // The Loader owns this object, so the pointer must not be used once pageAlive is false.
    auto *blocker = qobject_cast<ControllerNavigationBlocker *>(root->property("blocker").value<QObject *>());
    ASSERT_TRUE(blocker);
    const QUuid id = blocker->contextID();
    EXPECT_EQ(coordinator.activeMode(), Mode::carousel);
    ASSERT_EQ(coordinator.contexts().size(), 1u);
    EXPECT_EQ(coordinator.contexts().front().id, id);

    // Property bindings update within setProperty(), so the stack can be checked without running
    // the event loop.
    root->setProperty("sheetShown", false);
    EXPECT_EQ(coordinator.activeMode(), Mode::tabs);
    root->setProperty("sheetShown", true);
    ASSERT_EQ(coordinator.contexts().size(), 1u);
    EXPECT_EQ(coordinator.contexts().front().id, id);
    // A new mode while shown updates the page's own entry.
    blocker->setProperty("modeName", QStringLiteral("modal"));
    ASSERT_EQ(coordinator.contexts().size(), 1u);
    EXPECT_EQ(coordinator.activeMode(), Mode::modal);

    // Puts a foreign context on top, so the page has to remove an entry below the top: two entries
    // become one and the mode stays streaming.
    coordinator.pushContext(QUuid::createUuid(), Mode::streaming);
    root->setProperty("pageAlive", false);
    // The Loader deletes its item later, through the event loop. No loop runs here, so the pending
    // deletion is carried out by hand before the stack is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(coordinator.contexts().size(), 1u);
    EXPECT_EQ(coordinator.activeMode(), Mode::streaming);
}

} // namespace
} // namespace veltrana
