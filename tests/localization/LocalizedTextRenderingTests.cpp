#include "VeltranaPhone/localization/LocalizationRegistry.h"

#include "tests/support/EventWaiting.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

namespace veltrana {
namespace {

// A label's text from its table once the translation exists, a sample in that script until then.
QString tableTextOr(const char *language, const char *key, const QString &sample)
{
    return localizationTable(QString::fromUtf8(language)).text(QString::fromUtf8(key)).value_or(sample);
}

// One Qt Quick window with a single Text item, drawn by the software renderer so the test needs
// no GPU; labels are laid out as the screens lay them out: default alignment, fixed width.
class LabelWindow
{
public:
    LabelWindow()
    {
        static const bool softwareRenderer = [] {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            return true;
        }();
        Q_UNUSED(softwareRenderer);
        QQmlComponent component(&m_engine);
        component.setData(R"(
            import QtQuick
            Window {
                width: 480; height: 80; color: "white"; visible: true
                Text {
                    objectName: "label"
                    width: 480; height: 80
                    font.pixelSize: 32
                    color: "black"
                }
            })",
                          QUrl());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window)
            ADD_FAILURE() << component.errorString().toStdString();
    }

    [[nodiscard]] bool ready() const { return m_window != nullptr; }
    [[nodiscard]] QQuickItem *label() const { return m_window->findChild<QQuickItem *>(QStringLiteral("label")); }

    QImage render(const QString &text)
    {
        label()->setProperty("text", text);
        // Bounded: the offscreen platform exposes at once, a real X server within moments.
        testing::processEventsUntil([this] { return m_window->isExposed(); }, std::chrono::seconds(5), std::chrono::milliseconds(50));
        return m_window->grabWindow().convertToFormat(QImage::Format_RGB32);
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// The columns that hold ink (anything clearly darker than the white background).
struct InkSpan
{
    int left = -1;
    int right = -1;
    int pixels = 0;
};

InkSpan inkSpan(const QImage &image)
{
    InkSpan span;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                ++span.pixels;
                span.left = span.left < 0 ? x : std::min(span.left, x);
                span.right = std::max(span.right, x);
            }
        }
    }
    return span;
}

TEST(LocalizedTextRendering, ArabicAndHebrewLabelsLayOutRightToLeft)
{
    LabelWindow window;
    ASSERT_TRUE(window.ready());
    const struct
    {
        const char *language;
        QString text;
    } labels[] = {
        {"ar", tableTextOr("ar", "settings", QStringLiteral("الإعدادات"))},
        {"he", tableTextOr("he", "settings", QStringLiteral("הגדרות"))},
    };
    for (const auto &label : labels) {
        const QImage image = window.render(label.text);
        EXPECT_EQ(window.label()->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight)) << label.language;
        const InkSpan ink = inkSpan(image);
        ASSERT_GT(ink.pixels, 0) << label.language;
        // Right-aligned: the text hugs the right edge and leaves the left side empty.
        EXPECT_GT(ink.left, image.width() / 3) << label.language;
        EXPECT_GT(ink.right, image.width() - 24) << label.language;
    }

    // The same window keeps left-to-right text on the left, so the check above is not a fluke.
    const InkSpan english = inkSpan(window.render(QStringLiteral("Settings")));
    EXPECT_EQ(window.label()->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
    EXPECT_LT(english.right, 2 * window.render(QStringLiteral("Settings")).width() / 3);
}

TEST(LocalizedTextRendering, ChineseJapaneseAndKoreanShowGlyphsNotBoxes)
{
    LabelWindow window;
    ASSERT_TRUE(window.ready());
    // A missing glyph draws the same box whatever the character; real glyphs all differ. The
    // characters are drawn one by one and compared with each other and with a code point that
    // no font covers.
    const QString samples[] = {
        tableTextOr("zh-Hans", "settings", QStringLiteral("设置")).left(1),
        tableTextOr("zh-Hant", "settings", QStringLiteral("設定")).left(1),
        tableTextOr("ja", "library", QStringLiteral("ライブラリ")).left(1),
        tableTextOr("ko", "settings", QStringLiteral("설정")).left(1),
        QStringLiteral("漢"),
        QStringLiteral("한"),
    };
    const QImage missing = window.render(QString(QChar(0x0378)));
    std::vector<QImage> drawn;
    for (const QString &sample : samples) {
        const QImage image = window.render(sample);
        EXPECT_GT(inkSpan(image).pixels, 20) << sample.toStdString();
        EXPECT_NE(image, missing) << sample.toStdString() << " drew the missing-glyph box";
        for (const QImage &other : drawn)
            EXPECT_NE(image, other) << sample.toStdString() << " looks like an earlier character";
        drawn.push_back(image);
    }
}

} // namespace
} // namespace veltrana
