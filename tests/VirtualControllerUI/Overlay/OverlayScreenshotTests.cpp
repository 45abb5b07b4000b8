#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/VirtualControllerUI/Overlay/OverlayFixture.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/ThemeColours.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

using namespace veltrana;
using namespace veltrana::test;

namespace {

QString screenshotDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VELTRANA_SCREENSHOT_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(VELTRANA_CONTROLLER_SCREENSHOT_DIR) : fromEnvironment;
}

class OverlayScreenshotTest : public OverlayTest
{
protected:
    // A video-sized window in the colour of a dark frame of video.
    static constexpr QSize video{1280, 720};
    const QColor picture{24, 40, 72};

    void SetUp() override
    {
        start();
        show(video, false);
        window->setColor(picture);
        nextFrame();
    }

    QImage grab(const QString &name)
    {
        nextFrame();
        const QImage shot = window->grabWindow();
        EXPECT_FALSE(shot.isNull());
        QDir().mkpath(screenshotDir());
        // A run in another language keeps its pictures beside the English ones.
        const QString language = qEnvironmentVariable("VELTRANA_LANGUAGE");
        const QString suffix = language.isEmpty() ? QString() : QLatin1Char('-') + language;
        const QString file = QDir(screenshotDir()).filePath(name + QLatin1Char('-') + QGuiApplication::platformName() + suffix + QStringLiteral(".png"));
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
        return shot;
    }

    // Point in the grab for a point of the canvas (the grab is in device pixels).
    [[nodiscard]] static QColor at(const QImage &shot, QPointF point)
    {
        const qreal ratio = shot.devicePixelRatio();
        return shot.pixelColor((point * ratio).toPoint());
    }

    // Popups open and close over a few frames; a closed one leaves the window's tree.
    [[nodiscard]] bool becomes(const QString &name, bool visible)
    {
        return veltrana::testing::processEventsUntil([&] {
            QQuickItem *item = find(name);
            return (item && item->isVisible()) == visible;
        }, std::chrono::seconds(2));
    }

    [[nodiscard]] bool isPicture(QColor colour) const
    {
        return std::abs(colour.red() - picture.red()) <= 2 && std::abs(colour.green() - picture.green()) <= 2
            && std::abs(colour.blue() - picture.blue()) <= 2;
    }
};

TEST_F(OverlayScreenshotTest, FacesAreDrawnWhereTheLayoutPutsThem)
{
    ASSERT_EQ(model->canvasSize(), QSizeF(video));
    const QImage idle = grab(QStringLiteral("controller-overlay"));

    std::vector<QRectF> frames;
    for (const ControlElement &element : model->layout().elements) {
        SCOPED_TRACE(element.kind.displayName().toStdString());
        const QRectF frame = element.frame(model->canvasSize());
        frames.push_back(frame);
        // The face's fill lightens the picture inside the frame, just inside its left edge...
        EXPECT_FALSE(isPicture(at(idle, QPointF(frame.left() + frame.width() * 0.2, frame.center().y()))));
        // ...and nothing is drawn a little outside it, unless a neighbour is there.
        const QPointF outside(frame.left() - 6, frame.center().y());
        const bool neighbour = std::any_of(model->layout().elements.begin(), model->layout().elements.end(), [&](const auto &other) {
            return other.frame(model->canvasSize()).adjusted(-2, -2, 2, 2).contains(outside);
        });
        if (!neighbour && outside.x() > 0) {
            EXPECT_TRUE(isPicture(at(idle, outside))) << at(idle, outside).name().toStdString();
        }
    }
    // The middle of the picture holds no control: the video shows through untouched.
    const QPointF middle(video.width() / 2.0, video.height() / 2.0);
    ASSERT_TRUE(std::none_of(frames.begin(), frames.end(), [&](const QRectF &f) { return f.contains(middle); }));
    EXPECT_TRUE(isPicture(at(idle, middle)));

    // A held A button is drawn lighter than when idle.
    const ControlElement *a = nullptr;
    for (const ControlElement &element : model->layout().elements)
        a = element.kind == ControlKind::button(ButtonID::a) ? &element : a;
    ASSERT_NE(a, nullptr);
    const QRectF aFrame = a->frame(model->canvasSize());
    const QPointF inA(aFrame.left() + aFrame.width() * 0.25, aFrame.center().y());
    QTest::touchEvent(window.get(), touchscreen).press(0, aFrame.center().toPoint());
    const QImage held = grab(QStringLiteral("controller-overlay-a-held"));
    EXPECT_GT(at(held, inA).lightness(), at(idle, inA).lightness());
    QTest::touchEvent(window.get(), touchscreen).release(0, aFrame.center().toPoint());
}

TEST_F(OverlayScreenshotTest, TheEditorDimsThePictureAndShowsItsBar)
{
    editBar = create("EditBar", window->contentItem());
    editBar->setZ(1);
    model->beginEditing();
    model->setSelectedID(model->layout().elements.back().id);
    const QImage shot = grab(QStringLiteral("controller-editor"));
    const QPointF middle(video.width() / 2.0, video.height() / 2.0);
    EXPECT_LT(at(shot, middle).lightness(), picture.lightness()) << "dimmed";
    EXPECT_TRUE(find(QStringLiteral("editBarBackground"))->isVisible());

    // The bar starts from the reading side: Add control first, Done last.
    const qreal add = sceneCentre(QStringLiteral("addControlButton")).x();
    const qreal done = sceneCentre(QStringLiteral("doneButton")).x();
    if (Texts().isRightToLeft())
        EXPECT_GT(add, done);
    else
        EXPECT_LT(add, done);

    click(QStringLiteral("addControlButton"));
    ASSERT_TRUE(becomes(QStringLiteral("addKind_15"), true));
    grab(QStringLiteral("controller-editor-add-menu"));
    // The menu opens towards the middle, in either direction, and no entry leaves the window.
    for (int kind = 0; kind < 16; ++kind) {
        QQuickItem *entry = find(QStringLiteral("addKind_%1").arg(kind));
        ASSERT_NE(entry, nullptr);
        const QRectF box = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
        EXPECT_GE(box.left(), 0) << kind;
        EXPECT_LE(box.right(), video.width()) << kind;
    }
    QObject *menu = editBar->findChild<QObject *>(QStringLiteral("addMenu"));
    ASSERT_NE(menu, nullptr);
    QMetaObject::invokeMethod(menu, "close");
    ASSERT_TRUE(becomes(QStringLiteral("addKind_15"), false));

    click(QStringLiteral("gyroButton"));
    ASSERT_TRUE(becomes(QStringLiteral("gyroOutput_mouse"), true));
    click(QStringLiteral("gyroOutput_mouse"));
    ASSERT_TRUE(becomes(QStringLiteral("gyroHelpText"), true));
    grab(QStringLiteral("controller-editor-gyro"));
    // The gyro settings stay on the popup's own background.
    QQuickItem *panel = find(QStringLiteral("gyroSettingsPanel"));
    QObject *popup = editBar->findChild<QObject *>(QStringLiteral("gyroPopup"));
    ASSERT_TRUE(panel && popup);
    EXPECT_LE(panel->width(), popup->property("width").toReal() + 0.5);
}

// Across the straight top edge of each outline: the selected control's line is unbroken, an
// unselected one's is broken into dashes.
TEST_F(OverlayScreenshotTest, AnUnselectedControlsOutlineIsDashedAndTheSelectedOnesSolid)
{
    model->beginEditing();
    while (!model->layout().elements.empty()) {
        model->setSelectedID(model->layout().elements.front().id);
        model->deleteSelected();
    }
    model->addElement(ControlKind::button(ButtonID::b));
    const QUuid unselected = *model->selectedID();
    model->moveElement(unselected, QPointF(800, 360));
    model->addElement(ControlKind::button(ButtonID::a));
    const QUuid selected = *model->selectedID();
    model->moveElement(selected, QPointF(400, 360));
    const QImage shot = grab(QStringLiteral("controller-editor-outlines"));

    // The number of gaps in the outline's top row, 4 points above the face, between its corners.
    const auto gapsAlongTop = [&](const QUuid &id) {
        const QRectF frame = element(id)->frame(model->canvasSize());
        const qreal row = frame.top() - 4; // the outline's first row of pixels
        const QColor empty = at(shot, QPointF(frame.center().x(), frame.top() - 12));
        int gaps = 0;
        bool onLine = true;
        for (qreal x = frame.left() + 6; x <= frame.right() - 6; x += 1) {
            const QColor colour = at(shot, QPointF(x, row));
            const int distance = std::abs(colour.red() - empty.red()) + std::abs(colour.green() - empty.green())
                + std::abs(colour.blue() - empty.blue());
            const bool line = distance > 60;
            if (!line && onLine)
                ++gaps;
            onLine = line;
        }
        return gaps;
    };
    EXPECT_EQ(gapsAlongTop(selected), 0);
    // 56 points of face less the corners: several dashes of 5 on, 4 off.
    EXPECT_GE(gapsAlongTop(unselected), 3);
    EXPECT_EQ(find(QStringLiteral("resizeHandle"))->isVisible(), true);
}

// The gyro panel's own controls (output buttons, activation picker and its list, slider,
// switches) are the app's dark ones on the dark popup, not a light style's.
TEST_F(OverlayScreenshotTest, TheGyroPanelsControlsAreInTheTheme)
{
    editBar = create("EditBar", window->contentItem());
    editBar->setZ(1);
    model->beginEditing();
    click(QStringLiteral("gyroButton"));
    ASSERT_TRUE(becomes(QStringLiteral("gyroOutput_mouse"), true));
    click(QStringLiteral("gyroOutput_mouse"));
    ASSERT_TRUE(becomes(QStringLiteral("gyroActivationPicker"), true));
    const QImage shot = grab(QStringLiteral("controller-editor-gyro-controls"));
    const QColor primaryText = veltrana::testing::themeColour(engine, QStringLiteral("primaryText"));
    const QColor accent = veltrana::testing::themeColour(engine, QStringLiteral("accent"));
    const auto paletteColour = [](QQuickItem *control, const char *role) {
        QObject *palette = control->property("palette").value<QObject *>();
        return palette ? palette->property(role).value<QColor>() : QColor();
    };

    QQuickItem *picker = find(QStringLiteral("gyroActivationPicker"));
    ASSERT_TRUE(picker);
    const QColor pickerFill = veltrana::testing::pixelOf(shot, *picker, QPointF(6, picker->height() / 2));
    EXPECT_LT(veltrana::testing::luminance(pickerFill), 0.25) << pickerFill.name().toStdString();
    EXPECT_EQ(paletteColour(picker, "buttonText"), primaryText);
    QQuickItem *chosen = find(QStringLiteral("gyroOutput_mouse"));
    EXPECT_LE(veltrana::testing::colourDistance(veltrana::testing::pixelOf(shot, *chosen, QPointF(6, chosen->height() / 2)),
                                                accent),
              8)
        << "the chosen output is not filled with the accent";
    QQuickItem *other = find(QStringLiteral("gyroOutput_off"));
    EXPECT_LT(veltrana::testing::luminance(veltrana::testing::pixelOf(shot, *other, QPointF(6, other->height() / 2))), 0.25);
    for (const char *name : {"gyroInvertHorizontal", "gyroInvertVertical"})
        EXPECT_EQ(paletteColour(find(QString::fromLatin1(name)), "windowText"), primaryText) << name;
    QQuickItem *slider = find(QStringLiteral("gyroSensitivitySlider"));
    const qreal left = slider->property("leftPadding").toReal();
    EXPECT_LE(veltrana::testing::colourDistance(veltrana::testing::pixelOf(shot, *slider, QPointF(left + 3, slider->height() / 2)),
                                                accent),
              8);

    // The picker's list opens on a dark panel with light entries.
    QMetaObject::invokeMethod(picker, "forceActiveFocus");
    QObject *list = picker->property("popup").value<QObject *>();
    ASSERT_TRUE(list);
    QMetaObject::invokeMethod(list, "open");
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return list->property("opened").toBool(); },
                                                      std::chrono::seconds(2)));
    const QImage opened = grab(QStringLiteral("controller-editor-gyro-activation-list"));
    auto *listPanel = list->property("background").value<QQuickItem *>();
    ASSERT_TRUE(listPanel);
    const QColor listFill = veltrana::testing::pixelOf(opened, *listPanel, QPointF(listPanel->width() - 4, listPanel->height() / 2));
    EXPECT_LT(veltrana::testing::luminance(listFill), 0.25) << listFill.name().toStdString();
}

} // namespace
