#include "tests/VirtualControllerUI/Overlay/OverlayFixture.h"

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
        const QString file = QDir(screenshotDir()).filePath(name + QLatin1Char('-') + QGuiApplication::platformName() + QStringLiteral(".png"));
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
        return shot;
    }

    // Point in the grab for a point of the canvas (the grab is in device pixels).
    [[nodiscard]] static QColor at(const QImage &shot, QPointF point)
    {
        const qreal ratio = shot.devicePixelRatio();
        return shot.pixelColor((point * ratio).toPoint());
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
}

} // namespace
