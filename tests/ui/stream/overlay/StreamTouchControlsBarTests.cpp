#include "EnglishTexts.h"
#include "QuickItems.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/stream/overlay/TouchUse.h"
#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace veltrana {
namespace {

// The bar over the stream as the screen shows it, in a window of its own as the stream has.
// Runs in English by default and once more in Arabic (VELTRANA_TEST_LANGUAGE=ar).
class StreamTouchControlsBar : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::prepareSDLForTests(); }

    void SetUp() override
    {
        // A handheld's touchscreen: the controls show and their button offers to hide them.
        TouchUse::shared().noteTouch();
        window.resize(800, 400);
        QQmlComponent component(&engine);
        component.setData("import Veltrana.StreamOverlay\nStreamTouchControls { width: 800; height: 400 }", QUrl());
        layer.reset(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(layer) << component.errorString().toStdString();
        layer->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override { layer.reset(); }

    [[nodiscard]] QQuickItem *button(const char *name) const
    {
        return test::quickItem(layer.get(), QString::fromLatin1(name));
    }

    // What a screen reader says for a button.
    [[nodiscard]] QString spoken(QQuickItem *item)
    {
        QQmlExpression name(qmlContext(item), item, QStringLiteral("Accessible.name"));
        return name.evaluate().toString();
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> layer;
};

TEST_F(StreamTouchControlsBar, LeadsWithPauseFromTheReadingSideAndSpeaksTheLanguage)
{
    const char *order[] = {"pauseButton", "keyboardButton", "touchControlsButton", "editControlsButton"};
    const bool rightToLeft = Texts().isRightToLeft();
    EXPECT_EQ(rightToLeft, qgetenv("VELTRANA_TEST_LANGUAGE") == "ar");

    // Pause is the first button a reader meets: leftmost in English, rightmost in Arabic.
    QList<qreal> xs;
    for (const char *name : order) {
        QQuickItem *item = button(name);
        ASSERT_TRUE(item) << name;
        xs << item->mapToScene(QPointF(0, 0)).x();
    }
    for (int i = 1; i < xs.size(); ++i) {
        if (rightToLeft)
            EXPECT_LT(xs[i], xs[i - 1]) << order[i] << " should sit left of " << order[i - 1];
        else
            EXPECT_GT(xs[i], xs[i - 1]) << order[i] << " should sit right of " << order[i - 1];
    }

    const struct
    {
        const char *button;
        const char *key;
        const char *english;
    } labels[] = {
        {"pauseButton", "pause", "Pause"},
        {"keyboardButton", "keyboard", "Keyboard"},
        {"touchControlsButton", "hide_touch_controls", "Hide Touch Controls"},
        {"editControlsButton", "edit_controls", "Edit Controls"},
    };
    for (const auto &label : labels) {
        const QString said = spoken(button(label.button));
        EXPECT_EQ(said, localizedString(QString::fromLatin1(label.key))) << label.button;
        if (rightToLeft)
            EXPECT_NE(said, QString::fromLatin1(label.english)) << label.button << " is still English";
        else
            EXPECT_EQ(said, QString::fromLatin1(label.english)) << label.button;
    }
}

} // namespace
} // namespace veltrana
