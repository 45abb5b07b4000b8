#include "tests/support/EventWaiting.h"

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

TEST(ThemeKit, ScreensReadTextsIconsAndShowFocusWhereItIs)
{
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(screen, QUrl(QStringLiteral("file:///veltrana-test/Screen.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    auto *root = qobject_cast<QQuickItem *>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, root);
    view.resize(400, 200);
    view.show();
    view.requestActivate();
    ASSERT_TRUE(testing::processEventsUntil([&] { return view.isExposed(); }, std::chrono::seconds(5),
                                            std::chrono::milliseconds(10)));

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

} // namespace
} // namespace veltrana
