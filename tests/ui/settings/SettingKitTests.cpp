/*
 * Checks the settings option models from two sides: first directly through SettingSelection and
 * its model roles, then through real QML scenes driven with clicks and keys. Values live in a
 * small variable-backed store bound to the selection, so each test can see both what is shown and
 * how often something was written. The model tests bind a store, set option groups, and read rows
 * back, while the scene tests share a fixture that prepares one selection with free, locked and
 * empty groups. In the scenes, items are found by identifiers built from the selection's own
 * identifier, and focus has to arrive before keys are sent.
 */
#include "SettingsTexts.h"

#include "VeltranaPhone/ui/settings/stream-quality/GameLanguageOptions.h"
#include "VeltranaPhone/ui/settings/text/LocaleNames.h"
#include "VeltranaPhone/ui/settings/selection/SettingSelection.h"

#include "SettingsQuick.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// In a static build a QML module is linked in only if something refers to its plugin class.
// Without these lines the imports in the scene texts below could not be resolved there.
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)

namespace veltrana {
namespace {

using Model = SettingOptionsModel;

// Reads a role through the model's public data(), the same path a view's delegate takes, so the
// tests see what the page would see.
QVariant role(SettingSelection &selection, int row, Model::Role r)
{
    return selection.options()->data(selection.options()->index(row), r);
}

// A setting stored in a plain variable, with its writes counted.
template <typename Value>
struct Stored
{
    // Being the first member of an aggregate, this can be set in braces: Stored<int>{60} starts at
    // 60 with no writes counted.
    Value value{};
    int writes = 0;

    // Both callbacks capture this, so the object must neither move nor go away while the selection
    // still reads or writes through them.
    void bindTo(SettingSelection &selection)
    {
        selection.bind<Value>([this] { return value; },
                              [this](Value v) {
                                  // Only writes made by the selection pass here and are counted. A
                                  // test that assigns value directly changes the storage behind
                                  // the selection's back, leaves the count alone, and needs
                                  // refresh() to make the change visible.
                                  value = v;
                                  ++writes;
                              });
    }
};

// An option's identifier is the selection's identifier, then ".option.", then the option's own
// part. That part comes from the value (h265 for an enum, 120 for an int, fr_CA for a string)
// unless accessibilityIdentifier replaces it, as "custom" does for av1.
TEST(SettingOptions, IdentifiersAndDisplayTextsFollowTheValueKind)
{
    SettingSelection codec(QStringLiteral("settings.stream-quality.codec"));
    SettingOption<VideoCodec> h265{VideoCodec::h265, QStringLiteral("H.265")};
    SettingOption<VideoCodec> av1{VideoCodec::av1, QStringLiteral("AV1"), QStringLiteral("Best fit")};
    av1.accessibilityIdentifier = QStringLiteral("custom");
    codec.setGroups<VideoCodec>({{std::nullopt, {h265, av1}}});

    SettingSelection fps(QStringLiteral("settings.stream-quality.fps"));
    fps.setGroups<int>({{std::nullopt, {{120, QStringLiteral("120 fps")}}}});
    SettingSelection language(QStringLiteral("settings.stream-quality.game-language"));
    language.setGroups<QString>({{std::nullopt, {{QStringLiteral("fr_CA"), QStringLiteral("French")}}}});

    // Expected results by row. A second text on an option is joined to its title by an em dash
    // with two spaces on each side, and an option without one shows its title alone.
    struct Case
    {
        SettingSelection *selection;
        int row;
        QString identifier;
        QString displayText;
    } cases[] = {
        {&codec, 0, QStringLiteral("settings.stream-quality.codec.option.h265"), QStringLiteral("H.265")},
        {&codec, 1, QStringLiteral("settings.stream-quality.codec.option.custom"),
         QStringLiteral("AV1  \u2014  Best fit")},
        {&fps, 0, QStringLiteral("settings.stream-quality.fps.option.120"), QStringLiteral("120 fps")},
        {&language, 0, QStringLiteral("settings.stream-quality.game-language.option.fr_CA"), QStringLiteral("French")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(role(*c.selection, c.row, Model::IdentifierRole).toString(), c.identifier);
        EXPECT_EQ(role(*c.selection, c.row, Model::DisplayTextRole).toString(), c.displayText);
    }
}

// The value 60 appears in two groups on purpose: the row text and starting row come from the first
// match, row 1, while the selected mark goes to both row 1 and row 2.
TEST(SettingSelection, ShowsTheFirstMatchAndMarksEveryRowOfTheValue)
{
    SettingSelection selection(QStringLiteral("r"));
    Stored<int> stored{60};
    stored.bindTo(selection);
    selection.setGroups<int>({
        {QStringLiteral("Included"), {{30, QStringLiteral("30 fps")}, {60, QStringLiteral("60 fps"), QStringLiteral("now")}}},
        {QStringLiteral("Empty"), {}},
        {QStringLiteral("Again"), {{60, QStringLiteral("sixty")}}},
    });
    // Watches the model's signals from here on and aborts the test as soon as they contradict its
    // contents, which covers the refreshes and the change of options further down without explicit
    // checks.
    QAbstractItemModelTester tester(selection.options(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(selection.options()->rowCount(), 3); // the empty group leaves no row
    EXPECT_EQ(selection.valueText(), QStringLiteral("60 fps  \u2014  now"));
    EXPECT_EQ(selection.currentRow(), 1);
    EXPECT_FALSE(role(selection, 0, Model::SelectedRole).toBool());
    EXPECT_TRUE(role(selection, 1, Model::SelectedRole).toBool());
    EXPECT_TRUE(role(selection, 2, Model::SelectedRole).toBool());
    EXPECT_EQ(role(selection, 2, Model::GroupKeyRole).toString(), QStringLiteral("Again"));

    // A change of the storage reaches the row and its marks on refresh, row by row.
    QSignalSpy changed(selection.options(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(selection.options(), &QAbstractItemModel::modelReset);
    // Goes from 60 to 30, so all three rows change their mark: row 0 gains it, rows 1 and 2 lose
    // it. That is why three dataChanged signals are expected below.
    stored.value = 30;
    selection.refresh();
    EXPECT_EQ(selection.valueText(), QStringLiteral("30 fps"));
    EXPECT_TRUE(role(selection, 0, Model::SelectedRole).toBool());
    EXPECT_FALSE(role(selection, 2, Model::SelectedRole).toBool());
    EXPECT_EQ(changed.size(), 3);
    // A reset would make a view rebuild its delegates and lose focus and scroll position, so a
    // changed value must not cause one.
    EXPECT_EQ(reset.size(), 0);

    // A value no option holds: empty text, nothing marked, no row to start on.
    stored.value = 144;
    selection.refresh();
    EXPECT_EQ(selection.valueText(), QString());
    EXPECT_EQ(selection.currentRow(), -1);
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(role(selection, row, Model::SelectedRole).toBool());

    // New options arrive in place: shrinking and growing keep the tester content.
    selection.setGroups<int>({{std::nullopt, {{144, QStringLiteral("144 fps")}}}});
    // Three rows shrink to one. The store still holds 144 from the step above, so the new option
    // matches at once and the text is filled without another refresh().
    EXPECT_EQ(selection.options()->rowCount(), 1);
    EXPECT_EQ(selection.valueText(), QStringLiteral("144 fps"));
    // A group without a title still gets a non-empty key, so its rows can be told apart as a
    // section, while the title role stays empty and gives a header nothing to show.
    EXPECT_EQ(role(selection, 0, Model::GroupKeyRole).toString(), QStringLiteral("__default"));
    EXPECT_EQ(role(selection, 0, Model::GroupTitleRole).toString(), QString());
}

// A locked option can be activated but never chosen: the attempt returns false, leaves the store
// alone and raises an alert with the option's title and reason.
TEST(SettingSelection, LockedOptionsExplainThemselvesAndWriteNothing)
{
    const SettingUnavailability withWayOut{QStringLiteral("Needs Ultimate."), QStringLiteral("Upgrade")};
    // Builds the same two rows for each case, a free one that is also the stored value and a
    // locked one at row 1, varying only why the second is locked.
    const auto groupsWith = [&](SettingUnavailability unavailability) {
        SettingOption<VideoCodec> locked{VideoCodec::av1, QStringLiteral("AV1")};
        locked.unavailability = unavailability;
        return QList<SettingOptionGroup<VideoCodec>>{
            {std::nullopt, {{VideoCodec::automatic, QStringLiteral("Automatic")}, locked}}};
    };

    // The alert offers a way out only if the option names one and the selection has an action to
    // run. Either half alone gives an empty recovery title.
    struct Case
    {
        const char *name;
        SettingUnavailability unavailability;
        bool hasAction;
        QString offeredRecovery;
    } cases[] = {
        {"way out and action", withWayOut, true, QStringLiteral("Upgrade")},
        {"way out, no action", withWayOut, false, QString()},
        {"action, no way out", {QStringLiteral("Needs Ultimate."), std::nullopt}, true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingSelection selection(QStringLiteral("r"));
        Stored<VideoCodec> stored{VideoCodec::automatic};
        stored.bindTo(selection);
        // The groups already have a full type here, so the value type is deduced. The calls
        // elsewhere pass bare braces, which deduce nothing, and therefore name the type.
        selection.setGroups(groupsWith(c.unavailability));
        int recoveries = 0;
        if (c.hasAction)
            selection.setRecoveryAction([&] { ++recoveries; });

        EXPECT_FALSE(role(selection, 1, Model::AvailableRole).toBool());
        EXPECT_EQ(role(selection, 1, Model::ReasonRole).toString(), QStringLiteral("Needs Ultimate."));
        EXPECT_FALSE(selection.activate(1));
        EXPECT_EQ(stored.writes, 0);
        EXPECT_TRUE(selection.alertVisible());
        EXPECT_EQ(selection.alertTitle(), QStringLiteral("AV1"));
        EXPECT_EQ(selection.alertMessage(), QStringLiteral("Needs Ultimate."));
        EXPECT_EQ(selection.alertRecoveryTitle(), c.offeredRecovery);
        // Called in all three cases, even where no recovery is offered. It must close the alert
        // every time, but reach the action only in the first case.
        selection.runRecoveryAction();
        EXPECT_EQ(recoveries, c.offeredRecovery.isEmpty() ? 0 : 1);
        EXPECT_FALSE(selection.alertVisible());
        EXPECT_EQ(stored.value, VideoCodec::automatic);
    }
}

// Choosing the value that is already stored still counts as a choice and is written, and opening
// the page clears an alert left from before.
TEST(SettingSelection, ChoosingWritesEvenTheCurrentValueAndAPageStartsWithoutAlert)
{
    SettingSelection selection(QStringLiteral("r"));
    Stored<QString> stored{QStringLiteral("b")};
    stored.bindTo(selection);
    SettingOption<QString> locked{QStringLiteral("c"), QStringLiteral("C")};
    locked.unavailability = SettingUnavailability{QStringLiteral("no")};
    selection.setGroups<QString>({{std::nullopt, {{QStringLiteral("a"), QStringLiteral("A")},
                                                  {QStringLiteral("b"), QStringLiteral("B")}, locked}}});

    // Row 1 holds "b", the stored value, so this write changes nothing but still raises the count
    // to 1.
    EXPECT_TRUE(selection.activate(1));
    EXPECT_EQ(stored.writes, 1);
    EXPECT_TRUE(selection.activate(0));
    EXPECT_EQ(stored.value, QStringLiteral("a"));
    // The text follows a choice made through activate() without a call to refresh(), unlike a
    // change made directly in the store.
    EXPECT_EQ(selection.valueText(), QStringLiteral("A"));
    EXPECT_FALSE(selection.activate(7)); // out of range: nothing
    EXPECT_FALSE(selection.activate(2));
    EXPECT_TRUE(selection.alertVisible());
    selection.pageOpened();
    EXPECT_FALSE(selection.alertVisible());
    // The two writes are those of rows 1 and 0. The out-of-range row, the locked row and
    // pageOpened() added none.
    EXPECT_EQ(stored.writes, 2);
}

TEST(GameLanguageOptions, AutomaticFirstThenTheCodesInOrderNamedInTheDisplayLanguage)
{
    // Pins the length and both ends of the built-in list, so an entry dropped or added, or a
    // changed first or last code, shows up here.
    EXPECT_EQ(gameLanguageCodes().size(), 69);
    EXPECT_EQ(gameLanguageCodes().first(), QStringLiteral("en_US"));
    EXPECT_EQ(gameLanguageCodes().last(), QStringLiteral("uz_UZ"));

    // Three codes plus the automatic entry give four options. The codes use underscores while the
    // display language is given as a hyphenated tag.
    const auto groups =
        gameLanguageGroups(QStringLiteral("automatic"),
                           {QStringLiteral("de_DE"), QStringLiteral("fr_CA"), QStringLiteral("qq_ZZ")},
                           QStringLiteral("de-DE"));
    // Fatal checks, because the accesses that follow would read past the end of a shorter list.
    ASSERT_EQ(groups.size(), 1);
    const auto &options = groups.first().options;
    ASSERT_EQ(options.size(), 4);
    EXPECT_EQ(options[0].value, QStringLiteral("automatic"));
    EXPECT_EQ(options[0].title, QStringLiteral("Automatic"));
    EXPECT_EQ(options[1].title, QStringLiteral("Deutsch (Deutschland)"));
    EXPECT_EQ(options[2].title, QStringLiteral("Französisch (Kanada)"));
    // No locale names it: the hyphenated code is shown, the stored value keeps its underscore.
    EXPECT_EQ(options[3].title, QStringLiteral("qq-ZZ"));
    EXPECT_EQ(options[3].value, QStringLiteral("qq_ZZ"));
    EXPECT_EQ(options[3].accessibilityIdentifier, QStringLiteral("qq_ZZ"));

    EXPECT_EQ(languageDisplayName(QStringLiteral("ja_JP"), QStringLiteral("ja-JP")), QStringLiteral("日本語 (日本)"));
    // With no codes at all the group is still there and holds the automatic option alone.
    EXPECT_EQ(gameLanguageGroups(QStringLiteral("automatic"), {}, QStringLiteral("en-US")).first().options.size(), 1);
}

// A page of frame rates as the settings show them: one locked with a way out.
constexpr auto selectionScene = R"(
import QtQuick
import Veltrana.Theme
import Veltrana.Settings
SettingsStack {
    id: stack
    focus: true
    required property SettingSelection selection
    initialItem: FocusScope {
        focus: true
        Column {
            width: stack.width
            SettingSelectionRow { width: parent.width; selection: stack.selection; focus: true }
            SettingToggleRow { accessibilityIdentifier: "after"; width: parent.width; title: "After" }
        }
    }
}
)";

// Puts the stepper between two toggle rows so that up and down each have a neighbour to reach. The
// first row asks for focus, which gives the key walk a known start.
constexpr auto stepperScene = R"(
import QtQuick
import Veltrana.Theme
import Veltrana.Settings
FocusScope {
    focus: true
    Column {
        width: 420
        SettingToggleRow { accessibilityIdentifier: "above"; width: parent.width; title: "Above"; focus: true }
        StepperRow { identifier: "rumble"; title: "Rumble"; valueText: "50 %" }
        SettingToggleRow { accessibilityIdentifier: "below"; width: parent.width; title: "Below" }
    }
}
)";

// A controller walks a settings page with up and down; a stepper row passes them on, as every
// row does, and keeps left and right for its buttons.
TEST(StepperRowKeys, UpAndDownPassTheRowLeftAndRightMoveBetweenItsButtons)
{
    test::QuickScene scene(stepperScene, {});
    ASSERT_TRUE(scene.root());
    QQuickItem *above = scene.waitFor(QStringLiteral("above"));
    ASSERT_TRUE(above);
    // Focus is given to the window asynchronously, so the walk waits for it; a key sent earlier
    // would not start from this row.
    ASSERT_TRUE(testing::processEventsUntil([&] { return above->hasActiveFocus(); }, std::chrono::seconds(5)));
    scene.key(Qt::Key_Down);
    EXPECT_TRUE(scene.item(QStringLiteral("rumble.decrement"))->hasActiveFocus());
    scene.key(Qt::Key_Right);
    EXPECT_TRUE(scene.item(QStringLiteral("rumble.increment"))->hasActiveFocus());
    scene.key(Qt::Key_Down);
    EXPECT_TRUE(scene.item(QStringLiteral("below"))->hasActiveFocus());
    scene.key(Qt::Key_Up);
    // Coming back from below may land on either button; the rule tested is only that focus enters
    // the stepper row instead of skipping it.
    EXPECT_TRUE(scene.item(QStringLiteral("rumble.decrement"))->hasActiveFocus()
                || scene.item(QStringLiteral("rumble.increment"))->hasActiveFocus());
    scene.key(Qt::Key_Up);
    EXPECT_TRUE(above->hasActiveFocus());
}

// Each test gets a fresh fixture, so the stored value starts at 60 and both counters at zero. The
// scenes are locals of the test bodies and are destroyed before the selection they point to.
class SettingPageView : public ::testing::Test
{
protected:
    SettingPageView()
    {
        stored.bindTo(selection);
        SettingOption<int> locked{120, QStringLiteral("120 fps")};
        locked.unavailability = SettingUnavailability{QStringLiteral("Your screen stops at 60 Hz."),
                                                      QStringLiteral("Change resolution")};
        selection.setTitle(QStringLiteral("Frame Rate"));
        selection.setDescription(QStringLiteral("Smoother with more"));
        // Gives three rows, 30, 60 and the locked 120, in three groups: one untitled, one titled,
        // and one titled but empty, which should show no header.
        selection.setGroups<int>({{std::nullopt, {{30, QStringLiteral("30 fps")}, {60, QStringLiteral("60 fps")}}},
                                  {QStringLiteral("Locked"), {locked}},
                                  {QStringLiteral("Nothing here"), {}}});
        selection.setRecoveryAction([this] { ++recoveries; });
    }

    // Opens the page by clicking the row and waits for things to settle before handing it back.
    // The null check inside is non-fatal because a fatal gtest assertion needs a function
    // returning void, so callers assert on the returned page themselves.
    QQuickItem *openPage(test::QuickScene &scene)
    {
        QQuickItem *row = scene.waitFor(QStringLiteral("fps"));
        EXPECT_TRUE(row);
        scene.click(row);
        QQuickItem *page = scene.waitFor(QStringLiteral("fps.page"));
        scene.waitIdle();
        return page;
    }

    // This identifier prefixes the names looked up in the scenes, such as fps.page, fps.option.30
    // and fps.alert.
    SettingSelection selection{QStringLiteral("fps")};
    Stored<int> stored{60};
    int recoveries = 0;
};

TEST_F(SettingPageView, RowOpensItsPageWithTitleGroupsMarksAndLocks)
{
    // Fills the scene's required selection property with a pointer; the fixture keeps the object.
    test::QuickScene scene(selectionScene, {{QStringLiteral("selection"), QVariant::fromValue(&selection)}});
    ASSERT_TRUE(scene.root());
    EXPECT_EQ(scene.waitFor(QStringLiteral("fps.value"))->property("text").toString(), QStringLiteral("60 fps"));

    QQuickItem *page = openPage(scene);
    ASSERT_TRUE(page);
    QQuickItem *title = scene.waitFor(QStringLiteral("fps.title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Frame Rate"));
    const QQuickItem *first = scene.item(QStringLiteral("fps.option.30"));
    ASSERT_TRUE(first);
    // The two items may sit under different parents, so both are mapped to scene coordinates
    // before comparing. The y axis points down, so the smaller value is higher up.
    EXPECT_LT(title->mapToScene({0, 0}).y(), first->mapToScene({0, 0}).y()); // the title row comes first
    EXPECT_TRUE(scene.item(QStringLiteral("fps.group.Locked")));
    // Neither the empty group nor the untitled one gets a header, although the untitled one does
    // have rows.
    EXPECT_FALSE(scene.item(QStringLiteral("fps.group.Nothing here")));
    EXPECT_FALSE(scene.item(QStringLiteral("fps.group.__default")));
    EXPECT_TRUE(scene.item(QStringLiteral("fps.option.60.check")));
    EXPECT_FALSE(scene.item(QStringLiteral("fps.option.30.check")));
    EXPECT_TRUE(scene.item(QStringLiteral("fps.option.120.lock")));
    EXPECT_FALSE(scene.item(QStringLiteral("fps.option.60.lock")));
    // A controller starts on the current choice (focus lands when the page's entrance ends).
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return scene.item(QStringLiteral("fps.option.60"))->hasActiveFocus(); }, std::chrono::seconds(5)));
    scene.shoot(QStringLiteral("selection-page.png"));
}

TEST_F(SettingPageView, LockedOptionShowsItsReasonAndTheWayOutRuns)
{
    test::QuickScene scene(selectionScene, {{QStringLiteral("selection"), QVariant::fromValue(&selection)}});
    ASSERT_TRUE(openPage(scene));
    scene.click(scene.waitFor(QStringLiteral("fps.option.120")));
    ASSERT_TRUE(scene.waitFor(QStringLiteral("fps.alert")));
    EXPECT_EQ(scene.item(QStringLiteral("fps.alert.title"))->property("text").toString(), QStringLiteral("120 fps"));
    EXPECT_EQ(scene.item(QStringLiteral("fps.alert.message"))->property("text").toString(),
              QStringLiteral("Your screen stops at 60 Hz."));
    EXPECT_EQ(scene.item(QStringLiteral("fps.alert.cancel"))->property("text").toString(), QStringLiteral("OK"));
    scene.shoot(QStringLiteral("selection-locked-alert.png"));
    // Taking the way out runs the action once and closes the alert, but neither writes a value nor
    // leaves the page.
    scene.click(scene.item(QStringLiteral("fps.alert.primary")));
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(scene.waitGone(QStringLiteral("fps.alert")));
    EXPECT_EQ(stored.writes, 0);
    EXPECT_TRUE(scene.item(QStringLiteral("fps.page"))); // the page stays

    // Choosing a free option, by contrast, writes it and closes the page by itself, and the row
    // then shows the new text.
    scene.click(scene.item(QStringLiteral("fps.option.30")));
    EXPECT_EQ(stored.value, 30);
    EXPECT_TRUE(scene.waitGone(QStringLiteral("fps.page")));
    EXPECT_EQ(scene.item(QStringLiteral("fps.value"))->property("text").toString(), QStringLiteral("30 fps"));
}

TEST_F(SettingPageView, KeysWalkChooseAndLeaveWithFocusBackOnTheRow)
{
    test::QuickScene scene(selectionScene, {{QStringLiteral("selection"), QVariant::fromValue(&selection)}});
    QQuickItem *row = scene.waitFor(QStringLiteral("fps"));
    ASSERT_TRUE(row);
    ASSERT_TRUE(testing::processEventsUntil([&] { return row->hasActiveFocus(); }, std::chrono::seconds(5)));
    scene.key(Qt::Key_Down);
    EXPECT_TRUE(scene.item(QStringLiteral("after"))->hasActiveFocus());
    scene.key(Qt::Key_Up);
    EXPECT_TRUE(row->hasActiveFocus());

    scene.key(Qt::Key_Return);
    ASSERT_TRUE(scene.waitFor(QStringLiteral("fps.page")));
    scene.waitIdle();
    // Keys go to the page only once its focus has landed; a loaded machine gets there late.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return scene.item(QStringLiteral("fps.option.60"))->hasActiveFocus(); }, std::chrono::seconds(5)));
    // Escape leaves the page without choosing: focus returns to the row that opened it and nothing
    // is written.
    scene.key(Qt::Key_Escape);
    ASSERT_TRUE(scene.waitGone(QStringLiteral("fps.page")));
    EXPECT_TRUE(row->hasActiveFocus());
    EXPECT_EQ(stored.writes, 0);

    scene.key(Qt::Key_Return);
    ASSERT_TRUE(scene.waitFor(QStringLiteral("fps.option.60")));
    // The second opening must wait for focus as well, since the next step counts from the current
    // choice: one row up from 60 is 30, which Return then stores.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return scene.item(QStringLiteral("fps.option.60"))->hasActiveFocus(); }, std::chrono::seconds(5)));
    scene.key(Qt::Key_Up);
    scene.key(Qt::Key_Return);
    EXPECT_EQ(stored.value, 30);
    ASSERT_TRUE(scene.waitGone(QStringLiteral("fps.page")));
    EXPECT_TRUE(row->hasActiveFocus());
}

} // namespace
} // namespace veltrana
