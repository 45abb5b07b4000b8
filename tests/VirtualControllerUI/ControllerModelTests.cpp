/*
 * Drives a ControllerModel through starting, canvas changes, editing, profile changes and failed
 * saves. The tests compare the layout in the model, the files in the layouts folder and the
 * last-profile preference, which must agree after a save and stay as they were when one fails.
 * Folder and preferences are filled before start(), because the model reads them then. Results on
 * disk are read through a separate LayoutStore.
 */
#include "ControllerModelFixture.h"

#include "tests/VirtualControllerKit/ReadOnlyFolder.h"
#include "tests/gfn/session/LogCapture.h"

#include "VeltranaPhone/localization/Localization.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace veltrana;
using test::ControllerModelTest;

namespace {
const QSizeF phone{852, 393};
const QSizeF tablet{1180, 820};

// Layouts equal but for their element ids (defaults get new ids each time).
bool sameShape(ControllerLayout a, const ControllerLayout &b)
{
    // The loop indexes both lists by the size of the first, so the sizes must match before it
    // runs.
    if (a.elements.size() != b.elements.size())
        return false;
    // `a` is a copy, so taking over the ids of `b` leaves the caller's layout alone; what is
    // compared then is everything else, the order of the controls included.
    for (std::size_t i = 0; i < a.elements.size(); ++i)
        a.elements[i].id = b.elements[i].id;
    return a == b;
}
} // namespace

TEST_F(ControllerModelTest, FirstStartShowsTheDefaultThatFollowsTheCanvasUntilSaved)
{
    store().save(stored(QStringLiteral("Race 10")));
    store().save(stored(QStringLiteral("Race 2")));
    start();
    EXPECT_TRUE(model->isUnsavedDefault());
    // No canvas size has been given yet, so the default is laid out for an empty canvas.
    EXPECT_TRUE(sameShape(model->layout(), ControllerLayout::defaultLayout({0, 0})));
    // Numbers within names sort by value, so 2 comes before 10 although 10 was saved first. The
    // unsaved default is listed too, though it has no file.
    EXPECT_EQ(model->profileNames(), (QStringList{QStringLiteral("Default"), QStringLiteral("Race 2"), QStringLiteral("Race 10")}));

    model->updateCanvasSize(tablet);
    EXPECT_EQ(model->canvasSize(), tablet);
    EXPECT_TRUE(sameShape(model->layout(), ControllerLayout::defaultLayout(tablet)));

    // While editing, a new size never replaces the layout.
    model->beginEditing();
    const ControllerLayout editing = model->layout();
    model->updateCanvasSize(phone);
    EXPECT_EQ(model->layout(), editing);
    ASSERT_TRUE(model->commitEditing());

    // Saved, it keeps its positions.
    EXPECT_FALSE(model->isUnsavedDefault());
    model->updateCanvasSize(tablet);
    // Plain equality includes the ids, so even a newly made default of the same shape would fail
    // here.
    EXPECT_EQ(model->layout(), editing);
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Default"));
}

TEST_F(ControllerModelTest, StartRestoresTheLastProfileOrFallsBackQuietly)
{
    ControllerLayout mine = stored(QStringLiteral("Mine"));
    mine.opacity = 0.4;
    store().save(mine);
    preferences.setText(controllerkeys::lastProfile, QStringLiteral("Mine"));
    start();
    EXPECT_EQ(model->layout(), mine);
    EXPECT_FALSE(model->isUnsavedDefault());
    model->updateCanvasSize(tablet);
    EXPECT_EQ(model->layout(), mine);

    // First the file is valid JSON with nothing but a name, then it is gone, which the empty array
    // stands for. The preference still names Mine both times, so each start has to cope with a
    // profile it cannot load.
    for (const QByteArray &content : {QByteArray("{\"name\": \"Mine\"}"), QByteArray()}) {
        if (content.isEmpty()) {
            QFile::remove(QDir(layouts).filePath(QStringLiteral("Mine.json")));
        } else {
            // The file object must go out of scope before start(): closing it flushes the buffered
            // bytes, which the model might otherwise not find.
            QFile file(QDir(layouts).filePath(QStringLiteral("Mine.json")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        start();
        EXPECT_TRUE(model->isUnsavedDefault());
        EXPECT_EQ(model->layout().name, QStringLiteral("Default"));
    }
}

TEST_F(ControllerModelTest, TrackpadSwitchIsStoredOnEveryAssignment)
{
    struct Case
    {
        const char *what;
        std::optional<QByteArray> bytes;
        std::optional<QString> text;
        bool enabled;
    };
    // Of these cases only the stored bytes `false` turn the trackpad off. The number 0 and the
    // text "false" are not taken as the switch's value, so they leave it on, just as an absent key
    // does.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, true},
        {"stored off", QByteArray("false"), std::nullopt, false},
        {"stored on", QByteArray("true"), std::nullopt, true},
        {"a number", QByteArray("0"), std::nullopt, true},
        {"a text", std::nullopt, QStringLiteral("false"), true},
    };
    for (const Case &c : cases) {
        // Clears what the case before stored under the same key; otherwise its value could decide
        // this one.
        preferences.remove(controllerkeys::trackpadEnabled);
        if (c.bytes)
            preferences.setBytes(controllerkeys::trackpadEnabled, *c.bytes);
        if (c.text)
            preferences.setText(controllerkeys::trackpadEnabled, *c.text);
        start();
        EXPECT_EQ(model->isTrackpadEnabled(), c.enabled) << c.what;
    }

    preferences.remove(controllerkeys::trackpadEnabled);
    start();
    QSignalSpy changed(model.get(), &ControllerModel::trackpadEnabledChanged);
    model->setTrackpadEnabled(true); // unchanged, but written
    EXPECT_EQ(preferences.bytes(controllerkeys::trackpadEnabled), QByteArray("true"));
    EXPECT_EQ(changed.count(), 0);
    model->setTrackpadEnabled(false);
    EXPECT_EQ(changed.count(), 1);
    // A new model has only the preferences to go by, so this shows that the switch was written and
    // not just kept in memory.
    start();
    EXPECT_FALSE(model->isTrackpadEnabled());
}

TEST_F(ControllerModelTest, EditorChangesReachTheDiskOnlyOnCommit)
{
    start();
    model->updateCanvasSize(phone);
    const ControllerLayout before = model->layout();

    // A held control is released before the editor opens.
    model->touchBegan(1, centreOf(ControlKind::button(ButtonID::a)));
    ASSERT_EQ(sink.states().size(), 1u);
    model->beginEditing();
    // The press sent one state; opening the editor sends an empty one, without which the receiver
    // would go on seeing A held.
    ASSERT_EQ(sink.states().size(), 2u);
    EXPECT_EQ(sink.states().back(), GamepadState{});
    EXPECT_TRUE(model->isEditing());

    const QUuid a = idOf(ControlKind::button(ButtonID::a));
    // 101 / 8 = 12.625 rounds to 13, which is 104; 99 / 8 = 12.375 rounds to 12, which is 96.
    model->moveElement(a, {101, 99}); // snapped to the 8-point grid
    const ControlElement *moved = model->layout().element(a);
    EXPECT_NEAR(moved->center.x() * phone.width(), 104, 1e-9);
    EXPECT_NEAR(moved->center.y() * phone.height(), 96, 1e-9);
    model->setSnapToGrid(false);
    model->moveElement(a, {101, 99});
    EXPECT_NEAR(model->layout().element(a)->center.x() * phone.width(), 101, 1e-9);
    // 9 is more than a control may grow, so the scale stops at 2.5.
    model->resizeElement(a, 9);
    EXPECT_EQ(model->layout().element(a)->scale, 2.5);
    // A new control goes to the end of the list and becomes the selection, which is why
    // deleteSelected() then removes it and not A.
    model->addElement(ControlKind::dpad());
    ASSERT_TRUE(model->selectedID());
    EXPECT_EQ(model->layout().elements.back().id, *model->selectedID());
    model->deleteSelected();
    EXPECT_FALSE(model->selectedID());
    EXPECT_EQ(model->layout().elements.size(), before.elements.size());
    const auto count = model->layout().elements.size();
    model->deleteSelected(); // nothing selected: nothing happens
    EXPECT_EQ(model->layout().elements.size(), count);
    model->setSelectedID(a);
    // The default brings new ids, so a selection kept across the reset would name a control that
    // is no longer there.
    model->resetToDefault();
    EXPECT_FALSE(model->selectedID());
    EXPECT_EQ(model->layout().name, QStringLiteral("Default"));

    // Brings back the layout from before beginEditing(), ids included, and so undoes the move, the
    // resize and the reset in one step.
    model->cancelEditing();
    EXPECT_FALSE(model->isEditing());
    EXPECT_EQ(model->layout(), before);
    // No save has happened yet, so not even the folder has been made.
    EXPECT_FALSE(QDir(layouts).exists());
    EXPECT_FALSE(preferences.contains(controllerkeys::lastProfile));

    // Committing an unchanged layout still writes it.
    model->beginEditing();
    ASSERT_TRUE(model->commitEditing());
    EXPECT_EQ(store().load(QStringLiteral("Default")), before);
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Default"));
    EXPECT_EQ(model->profileNames(), QStringList{QStringLiteral("Default")});
}

TEST_F(ControllerModelTest, ProfilesSaveSwitchAndDelete)
{
    start();
    model->updateCanvasSize(phone);
    // Names are trimmed before they are used: this one comes out empty and is refused before the
    // disk is touched, while "  Second " further down is stored as Second.
    EXPECT_FALSE(model->saveProfile(QStringLiteral("  \n ")));
    EXPECT_FALSE(QDir(layouts).exists());

    ASSERT_TRUE(model->saveProfile(QStringLiteral("First")));
    ASSERT_TRUE(model->saveProfile(QStringLiteral("  Second ")));
    EXPECT_EQ(model->layout().name, QStringLiteral("Second"));
    EXPECT_EQ(store().list(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    // Default had no file, so it leaves the list once a saved profile takes its place.
    EXPECT_EQ(model->profileNames(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Second"));

    // Switching to the current name does nothing, even when its file changed.
    ControllerLayout changedOnDisk = store().load(QStringLiteral("Second"));
    // The file now differs from the layout in memory, so a reload of Second would be noticed.
    changedOnDisk.opacity = 0.2;
    store().save(changedOnDisk);
    const ControllerLayout current = model->layout();
    EXPECT_TRUE(model->switchProfile(QStringLiteral("Second")));
    EXPECT_EQ(model->layout(), current);
    // A profile that cannot be opened says why, in the user's words, and changes nothing else.
    EXPECT_FALSE(model->switchProfile(QStringLiteral("Missing")));
    // A failed load must leave the layout and the preference alone, or the next start would look
    // for a profile that cannot be opened.
    EXPECT_EQ(model->layout(), current);
    EXPECT_EQ(model->profileError(), localizedString(QStringLiteral("controller_layout_load_failed")));
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Second"));
    {
        QFile damaged(QDir(layouts).filePath(QStringLiteral("Broken.json")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("{ not json");
    }
    EXPECT_FALSE(model->switchProfile(QStringLiteral("Broken")));
    EXPECT_FALSE(model->profileError().contains(layouts)) << "no file path reaches the screen";
    EXPECT_EQ(model->layout(), current);
    // Takes the damaged file away, so it cannot be picked as a stored profile by the deletions
    // below or keep the list from ending up empty.
    ASSERT_TRUE(QFile::remove(QDir(layouts).filePath(QStringLiteral("Broken.json"))));
    EXPECT_TRUE(model->switchProfile(QStringLiteral("First")));
    // A switch that works clears the message of the failed one before it.
    EXPECT_TRUE(model->profileError().isEmpty());
    EXPECT_EQ(model->layout().name, QStringLiteral("First"));
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("First"));

    // Deleting the current profile falls to the first stored one...
    model->deleteProfile();
    // Second is now read from disk, so the opacity of 0.2 that the earlier switch passed over
    // shows up here.
    EXPECT_EQ(model->layout(), changedOnDisk);
    EXPECT_FALSE(model->isUnsavedDefault());
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Second"));
    // ...and deleting the last one to an unsaved default for the canvas.
    model->updateCanvasSize(tablet);
    model->deleteProfile();
    EXPECT_TRUE(store().list().isEmpty());
    EXPECT_TRUE(model->isUnsavedDefault());
    EXPECT_TRUE(sameShape(model->layout(), ControllerLayout::defaultLayout(tablet)));
    // The preference names Default although no such file exists; the next start then finds nothing
    // to load and shows the unsaved default again.
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Default"));
    EXPECT_EQ(model->profileNames(), QStringList{QStringLiteral("Default")});
}

// A save that cannot be written is a failure the screen can show: nothing that names the layout
// moves on, and the editor keeps every edit.
TEST_F(ControllerModelTest, AFailedSaveKeepsThePreviousProfileAndTheEditsAndReportsTheError)
{
    // The old profile has to be stored and loaded before the folder is closed to writing.
    store().save(stored(QStringLiteral("Old")));
    preferences.setText(controllerkeys::lastProfile, QStringLiteral("Old"));
    start();
    model->updateCanvasSize(phone);
    const ControllerLayout old = model->layout();
    const QStringList names = model->profileNames();

    // Lasts until the test ends, also when it ends early. Its destructor opens the folder again
    // before the fixture's temporary directory, which outlives it, is removed.
    test::ReadOnlyFolder readOnly(layouts);
    if (!readOnly.works())
        GTEST_SKIP() << "this file system cannot make a folder read-only";
    QSignalSpy failed(model.get(), &ControllerModel::saveFailed);
    const veltrana::testing::LogCapture log;

    // A new profile name: the layout keeps its old name, "lastProfile" still names the old one.
    EXPECT_FALSE(model->saveProfile(QStringLiteral("New")));
    EXPECT_EQ(model->layout().name, QStringLiteral("Old"));
    EXPECT_EQ(preferences.text(controllerkeys::lastProfile), QStringLiteral("Old"));
    EXPECT_EQ(model->profileNames(), names);
    // An ASSERT, because the lines below read the first recorded signal.
    ASSERT_EQ(failed.count(), 1);
    // The screen's sentence is the localised one, with no path; the log keeps the details.
    EXPECT_EQ(failed.at(0).at(0).toString(), localizedString(QStringLiteral("controller_layout_save_failed")));
    EXPECT_EQ(model->saveError(), failed.at(0).at(0).toString());
    EXPECT_FALSE(model->saveError().contains(layouts));
    EXPECT_TRUE(log.all().contains(QStringLiteral("[VirtualController] Couldn't save layout New :")));

    // An edited layout: the editor stays open with the edit, and the file keeps the old layout.
    model->beginEditing();
    const QUuid a = idOf(ControlKind::button(ButtonID::a));
    // Makes the layout in memory differ from the file, so the checks below can tell the kept edit
    // from the old layout on disk.
    model->resizeElement(a, 2);
    const ControllerLayout edited = model->layout();
    EXPECT_FALSE(model->commitEditing());
    EXPECT_TRUE(model->isEditing());
    EXPECT_EQ(model->layout(), edited);
    EXPECT_FALSE(model->saveError().isEmpty());
    // Each failed save is signalled, even when the message is the same as the last one.
    EXPECT_EQ(failed.count(), 2);
    // The folder refuses writes but can still be read. The old file must be whole, neither cut
    // short nor replaced by the failed attempt.
    EXPECT_EQ(store().load(QStringLiteral("Old")), old);
}

TEST_F(ControllerModelTest, AnUnsavedDefaultThatFailsToSaveStaysUnsavedUntilASaveWorks)
{
    start();
    model->updateCanvasSize(phone);
    model->beginEditing();
    model->resizeElement(idOf(ControlKind::stick(Side::left)), 1.5);
    const ControllerLayout edited = model->layout();
    {
        // Nothing has been saved, so ReadOnlyFolder makes the folder itself. The inner block ends
        // its life, and with it the write lock, before the second commit.
        test::ReadOnlyFolder readOnly(layouts);
        if (!readOnly.works())
            GTEST_SKIP() << "this file system cannot make a folder read-only";
        EXPECT_FALSE(model->commitEditing());
        // The layout still has no file behind it, so it must not count as stored, and no last
        // profile may be noted.
        EXPECT_TRUE(model->isUnsavedDefault());
        EXPECT_FALSE(preferences.contains(controllerkeys::lastProfile));
        EXPECT_EQ(model->saveError(), localizedString(QStringLiteral("controller_layout_save_failed")));
    }
    // Once the folder takes writes again the same edits are saved, and the error clears.
    ASSERT_TRUE(model->commitEditing());
    EXPECT_FALSE(model->isEditing());
    EXPECT_TRUE(model->saveError().isEmpty());
    EXPECT_FALSE(model->isUnsavedDefault());
    // Equal down to the ids and the scale of 1.5, so the edit came through the failed attempt
    // unchanged.
    EXPECT_EQ(store().load(QStringLiteral("Default")), edited);
}
