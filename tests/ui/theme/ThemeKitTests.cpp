#include "tests/support/EventWaiting.h"
#include "tests/support/ThemeColours.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

namespace veltrana {
namespace {

// A screen written as every screen is: texts from the lookup, a glyph, two focusable buttons with
// rings.
constexpr auto screen = R"(
import QtQuick
import Veltrana.Theme
Rectangle {
    width: 400; height: 200
    color: Theme.background
    property alias first: first
    property alias second: second
    Text { objectName: "title"; text: Texts.get("settings"); color: Theme.primaryText }
    Text { objectName: "count"; text: Texts.format("%d of %@", [3, "five"]) }
    Icon { objectName: "glyph"; name: "play_arrow"; y: 40 }
    Rectangle {
        id: first; objectName: "first"; x: 20; y: 100; width: 80; height: Theme.touchTarget; radius: Theme.radiusS
        activeFocusOnTab: true; focus: true; color: Theme.surface
        KeyNavigation.right: second
        FocusRing { objectName: "firstRing" }
    }
    Rectangle {
        id: second; objectName: "second"; x: 200; y: 100; width: 80; height: Theme.touchTarget
        activeFocusOnTab: true; color: Theme.surface
        FocusRing { objectName: "secondRing" }
    }
}
)";

// `qml` as the content of `view`, shown at `size`; none when it does not load or show.
QQuickItem *show(QQuickView &view, const char *qml, QSize size)
{
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(qml, QUrl(QStringLiteral("file:///veltrana-test/Screen.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    view.setContent(QUrl(), &component, root);
    view.resize(size);
    view.show();
    view.requestActivate();
    const bool exposed = testing::processEventsUntil([&] { return view.isExposed(); }, std::chrono::seconds(5),
                                                     std::chrono::milliseconds(10));
    EXPECT_TRUE(exposed);
    return exposed ? root : nullptr;
}

TEST(ThemeKit, ScreensReadTextsIconsAndShowFocusWhereItIs)
{
    QQuickView view;
    QQuickItem *root = show(view, screen, {400, 200});
    ASSERT_TRUE(root);

    const auto find = [root](const char *name) { return root->findChild<QQuickItem *>(QString::fromLatin1(name)); };
    // A key without a table entry shows the key; the English table has this one.
    EXPECT_EQ(find("title")->property("text").toString(), QStringLiteral("Settings"));
    EXPECT_EQ(find("count")->property("text").toString(), QStringLiteral("3 of five"));
    // The icon font loads asynchronously from the installed package.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return find("glyph")->property("font").value<QFont>().family() == QStringLiteral("Material Icons"); },
        std::chrono::seconds(5), std::chrono::milliseconds(10)));

    ASSERT_TRUE(testing::processEventsUntil([&] { return find("first")->hasActiveFocus(); }, std::chrono::seconds(5),
                                            std::chrono::milliseconds(10)));
    EXPECT_TRUE(find("firstRing")->isVisible());
    EXPECT_FALSE(find("secondRing")->isVisible());
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(find("second")->hasActiveFocus());
    EXPECT_FALSE(find("firstRing")->isVisible());
    EXPECT_TRUE(find("secondRing")->isVisible());
    // Drawn outside the item, so the ring is not hidden under what the item shows.
    EXPECT_LT(find("secondRing")->x(), 0);
}

// Every kind of Qt Quick Controls control the screens use, left to the style as the screens leave
// them, on the theme's page.
constexpr auto controls = R"(
import QtQuick
import QtQuick.Controls
import Veltrana.Theme
Rectangle {
    width: 720; height: 560
    color: Theme.background
    Button { objectName: "button"; x: 16; y: 16; text: "Try Again" }
    Button { objectName: "checkedButton"; x: 160; y: 16; text: "Mouse"; checkable: true; checked: true }
    ComboBox { objectName: "combo"; x: 300; y: 16; width: 220; model: ["Always", "While Aiming"] }
    BusyIndicator { objectName: "busy"; x: 560; y: 16; running: true }
    TextField { objectName: "field"; x: 16; y: 80; width: 260; placeholderText: "Type here" }
    Label { objectName: "label"; x: 300; y: 90; text: "Stream Health Log" }
    Switch { objectName: "switch"; x: 16; y: 140; text: "Invert" }
    Slider { objectName: "slider"; x: 200; y: 140; width: 240; value: 0.5 }
    ProgressBar { objectName: "progress"; x: 16; y: 200; width: 240; value: 0.6 }
    Flickable {
        x: 600; y: 100; width: 100; height: 160
        contentHeight: 800
        ScrollBar.vertical: ScrollBar { objectName: "scrollBar"; policy: ScrollBar.AlwaysOn }
    }
    Menu {
        id: menu
        objectName: "menu"
        x: 16; y: 250
        MenuItem { text: "Share Earlier Log" }
        MenuItem { text: "Cancel" }
    }
    Dialog {
        id: dialog
        objectName: "dialog"
        x: 300; y: 250; width: 360
        title: "Reset Failed"
        standardButtons: Dialog.Ok
        Label { text: "Try again later." }
    }
}
)";

// A light style draws light fills with dark text: each control here must show the theme's dark
// surfaces, its text colour, its accent for what runs or is on, and its focus colour.
TEST(ThemeKit, EveryControlDrawsInTheThemesColours)
{
    QQuickView view;
    QQuickItem *root = show(view, controls, {720, 560});
    ASSERT_TRUE(root);
    // Popups open once their window shows, and finish on their own transitions.
    for (const char *name : {"menu", "dialog"}) {
        QObject *popup = root->findChild<QObject *>(QString::fromLatin1(name));
        ASSERT_TRUE(popup) << name;
        QMetaObject::invokeMethod(popup, "open");
        ASSERT_TRUE(testing::processEventsUntil([&] { return popup->property("opened").toBool(); },
                                                std::chrono::seconds(2), std::chrono::milliseconds(10)))
            << name;
    }
    const QImage shot = view.grabWindow();
    testing::saveShot(shot, QStringLiteral(VELTRANA_THEME_SCREENSHOT_DIR), QStringLiteral("controls"));

    QQmlEngine &engine = *view.engine();
    const QColor primaryText = testing::themeColour(engine, QStringLiteral("primaryText"));
    const QColor accent = testing::themeColour(engine, QStringLiteral("accent"));
    const auto item = [&](const char *name) -> QQuickItem * {
        if (auto *found = view.contentItem()->findChild<QQuickItem *>(QString::fromLatin1(name)))
            return found;
        // A popup draws its background in the window's overlay, not under the root.
        if (QObject *popup = root->findChild<QObject *>(QString::fromLatin1(name)))
            return popup->property("background").value<QQuickItem *>();
        ADD_FAILURE() << name;
        return nullptr;
    };
    const auto paletteOf = [&](const char *name, const char *role) {
        QQuickItem *control = item(name);
        QObject *palette = control ? control->property("palette").value<QObject *>() : nullptr;
        return palette ? palette->property(role).value<QColor>() : QColor();
    };

    // The palette the style reads is the theme's, role by role.
    const std::pair<const char *, const char *> roles[] = {
        {"windowText", "primaryText"}, {"buttonText", "primaryText"}, {"text", "primaryText"},
        {"base", "surface"}, {"window", "surfaceRaised"}, {"dark", "accent"},
        {"brightText", "textOnAccent"}, {"highlight", "focusRing"}, {"link", "accent"}};
    for (const auto &[role, themeName] : roles) {
        SCOPED_TRACE(role);
        EXPECT_EQ(paletteOf("button", role), testing::themeColour(engine, QString::fromLatin1(themeName)));
    }

    // Fills: dark where a light style is near white, the text on them the theme's.
    for (const char *name : {"button", "combo", "field"}) {
        SCOPED_TRACE(name);
        QQuickItem *control = item(name);
        const QColor fill = testing::pixelOf(shot, *control, QPointF(6, control->height() / 2));
        EXPECT_LT(testing::luminance(fill), 0.25) << fill.name().toStdString();
    }
    EXPECT_EQ(paletteOf("label", "windowText"), primaryText);
    EXPECT_EQ(paletteOf("switch", "windowText"), primaryText);
    // On, running or filled: the accent.
    QQuickItem *checked = item("checkedButton");
    EXPECT_LE(testing::colourDistance(testing::pixelOf(shot, *checked, QPointF(6, checked->height() / 2)), accent), 8);
    EXPECT_GT(testing::shareOf(shot, *item("busy"), accent, 40), 0.02) << "the spinner is not drawn in the accent";
    QQuickItem *progress = item("progress");
    EXPECT_LE(testing::colourDistance(testing::pixelOf(shot, *progress, QPointF(4, progress->height() / 2)), accent), 8);
    QQuickItem *slider = item("slider");
    const qreal sliderLeft = slider->property("leftPadding").toReal();
    EXPECT_LE(testing::colourDistance(testing::pixelOf(shot, *slider, QPointF(sliderLeft + 4, slider->height() / 2)), accent),
              8);
    // A scroll bar that shows against the page.
    QQuickItem *handle = item("scrollBar")->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(handle);
    const QColor page = testing::themeColour(engine, QStringLiteral("background"));
    EXPECT_GT(testing::luminance(testing::pixelOf(shot, *handle, QPointF(handle->width() / 2, handle->height() / 2)))
                  - testing::luminance(page),
              0.15);
    // Popups: the menu's and the dialog's panels are dark.
    for (const char *name : {"menu", "dialog"}) {
        SCOPED_TRACE(name);
        QQuickItem *panel = item(name);
        ASSERT_TRUE(panel && panel->isVisible());
        const QColor fill = testing::pixelOf(shot, *panel, QPointF(6, panel->height() / 2));
        EXPECT_LT(testing::luminance(fill), 0.25) << fill.name().toStdString();
    }
}

// A short wait shows no spinner at all; a long one shows it from the delay on, and it goes with
// the wait, to come back only after a full delay of the next one.
TEST(ThemeKit, AWaitShowsItsSpinnerOnlyOnceItHasLasted)
{
    QQuickView view;
    QQuickItem *root = show(view, R"(
import QtQuick
import Veltrana.Theme
Item {
    WaitIndicator { objectName: "wait"; delay: 150; running: false }
}
)", QSize(200, 200));
    ASSERT_TRUE(root);
    auto *wait = root->findChild<QQuickItem *>(QStringLiteral("wait"));
    ASSERT_TRUE(wait);
    auto *spinner = wait->childItems().value(0);
    ASSERT_TRUE(spinner);
    const auto spins = [&] { return spinner->isVisible() && spinner->property("running").toBool(); };

    wait->setProperty("running", true);
    testing::processEventsFor(std::chrono::milliseconds(60));
    EXPECT_FALSE(spins()) << "within the delay";
    wait->setProperty("running", false);
    testing::processEventsFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(spins()) << "a wait that ended within the delay";

    wait->setProperty("running", true);
    EXPECT_TRUE(testing::processEventsUntil(spins, std::chrono::seconds(2), std::chrono::milliseconds(10)));
    wait->setProperty("running", false);
    EXPECT_FALSE(spins());
    wait->setProperty("running", true);
    EXPECT_FALSE(spins()) << "the next wait starts its delay again";
}

} // namespace
} // namespace veltrana
