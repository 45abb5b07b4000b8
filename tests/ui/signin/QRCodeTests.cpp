#include "VeltranaPhone/ui/signin/QRCodeImage.h"
#include "VeltranaPhone/ui/signin/QRCodeRenderer.h"
#include "tests/support/EventWaiting.h"
#include "tests/ui/signin/QRDecoding.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)

namespace veltrana {
namespace {

using namespace std::chrono_literals;

TEST(QRCodeRendering, CodesDecodeBackToTheirUTF8BytesAtLevelM)
{
    const QString payloads[] = {
        QStringLiteral("https://login.example/activate?user_code=ABCD1234"),
        // Outside ASCII: the code carries the UTF-8 bytes.
        QStringLiteral("https://login.example/\u00e9t\u00e9?name=\u0645\u0631\u062d\u0628\u0627&s=\U0001F3AE"),
        QString(600, QLatin1Char('x')),
    };
    for (const QString &payload : payloads) {
        SCOPED_TRACE(payload.left(60).toStdString());
        const std::optional<QImage> image = renderQRCode(payload);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), image->height());
        EXPECT_EQ(image->width() % qrPixelsPerModule, 0);
        // Each module is a solid 10 by 10 block: the top-left finder's corner module is dark
        // throughout, the quiet zone before it white.
        const int corner = qrQuietZoneModules * qrPixelsPerModule;
        EXPECT_EQ(image->pixelColor(corner, corner), QColor(Qt::black));
        EXPECT_EQ(image->pixelColor(corner + qrPixelsPerModule - 1, corner + qrPixelsPerModule - 1), QColor(Qt::black));
        EXPECT_EQ(image->pixelColor(corner - 1, corner), QColor(Qt::white));
        const testing::DecodedQR decoded = testing::decodeQR(*image);
        ASSERT_TRUE(decoded.found);
        EXPECT_EQ(decoded.bytes, payload.toUtf8());
        EXPECT_EQ(decoded.errorCorrection, QStringLiteral("M"));
    }
    EXPECT_FALSE(renderQRCode(QString()));
    EXPECT_FALSE(renderQRCode(QString(5000, QLatin1Char('x')))) << "more than a code holds";
}

// Views in a real window: the payload changes while a render runs, two views render together,
// a wide frame still draws a square code.
class QRCodeViews : public ::testing::Test
{
protected:
    void load(const QByteArray &qml)
    {
        QQmlComponent component(view.engine());
        component.setData(qml, QUrl(QStringLiteral("file:///veltrana-test/Codes.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem *>(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        view.setContent(QUrl(), &component, root);
        view.show();
    }
    QRCodeImage *code(const char *name) const { return root->findChild<QRCodeImage *>(QString::fromLatin1(name)); }

    QQuickView view;
    QQuickItem *root = nullptr;
};

TEST_F(QRCodeViews, OnlyTheCurrentPayloadsCodeShows)
{
    load(R"(
import QtQuick
import Veltrana.SignIn
Rectangle {
    width: 500; height: 260; color: "black"
    QRCodeView { objectName: "first"; x: 0; width: 200; height: 200; payload: "https://one.example/a" }
    QRCodeView { objectName: "second"; x: 220; width: 280; height: 200; payload: "https://two.example/b" }
}
)");
    QRCodeImage *first = code("first.image");
    QRCodeImage *second = code("second.image");
    ASSERT_TRUE(first && second);
    // Every code the first view ever shows.
    QList<QByteArray> shown;
    QObject::connect(first, &QRCodeImage::readyChanged, first, [&] {
        if (first->isReady())
            shown << testing::decodeQR(first->image()).bytes;
    });
    // Change the payload while its first rendering is under way: the old result, which the
    // serial renderer finishes first, must not show even for a moment.
    first->setPayload(QStringLiteral("https://one.example/changed"));
    EXPECT_FALSE(first->isReady()) << "the previous code disappears at once";
    ASSERT_TRUE(testing::processEventsUntil([&] { return first->isReady() && second->isReady(); }, 5s));
    // Let a late result of the old payload arrive, if one were still on its way.
    testing::processEventsFor(100ms);
    EXPECT_EQ(shown, QList<QByteArray>{QByteArray("https://one.example/changed")});
    EXPECT_EQ(testing::decodeQR(second->image()).bytes, QByteArray("https://two.example/b"));

    // What the window shows decodes too, and the wide frame holds a square, centred code.
    ASSERT_TRUE(testing::processEventsUntil([&] { return view.isExposed(); }, 5s));
    const QImage shot = view.grabWindow();
    const QImage secondShot = shot.copy(220, 0, 280, 200);
    EXPECT_EQ(testing::decodeQR(secondShot).bytes, QByteArray("https://two.example/b"));
    // 280 by 200: a 200-point square in the middle, the background left and right of it.
    EXPECT_EQ(secondShot.pixelColor(20, 100), QColor(Qt::black));
    EXPECT_EQ(secondShot.pixelColor(45, 5), QColor(Qt::white));
    EXPECT_EQ(secondShot.pixelColor(260, 100), QColor(Qt::black));
}

} // namespace
} // namespace veltrana
