#include "VeltranaPhone/gfn/artwork/ArtworkThumbnailDecoder.h"
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include "tests/gfn/artwork/ArtworkFixtures.h"

#include <QImageReader>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

using ErrorKind = ArtworkPipelineError::Kind;

std::optional<ErrorKind> failureOf(const QByteArray &body, int status, qint64 size = 640)
{
    try {
        (void)decodeThumbnail(body, status, size);
    } catch (const ArtworkPipelineError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(ArtworkDecode, readsWebPThroughTheImageFormatsPlugin)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("webp"))
        << "qt6-image-formats-plugins is missing (scripts/install-deps installs it)";
}

TEST(ArtworkDecode, scalesEachFormatToItsLongestSide)
{
    struct Case
    {
        const char *format;
        QSize source;
        qint64 maxPixelSize;
        QSize expected;
    };
    const Case cases[] = {
        {"PNG", {1000, 500}, 640, {640, 320}},
        {"JPEG", {600, 900}, 640, {427, 640}},
        {"WEBP", {3840, 2160}, 1920, {1920, 1080}},
        {"WEBP", {272, 362}, 640, {272, 362}}, // never enlarged
        {"PNG", {1000, 500}, 0, {1, 1}}, // a limit below 1 counts as 1
        {"JPEG", {300, 300}, -20, {1, 1}},
    };
    for (const Case &c : cases) {
        const QImage image = decodeThumbnail(encoded(artworkPicture(c.source.width(), c.source.height()), c.format), 200,
                                             c.maxPixelSize);
        EXPECT_EQ(image.size(), c.expected) << c.format << " " << c.source.width() << "x" << c.source.height();
        if (c.expected.width() > 8) {
            // Still the picture: bright top left, blue bottom right.
            EXPECT_GT(qRed(image.pixel(2, 2)), 200) << c.format;
            EXPECT_LT(qRed(image.pixel(image.width() - 3, image.height() - 3)), 60) << c.format;
        }
    }
}

TEST(ArtworkDecode, turnsAPhotoUprightByItsOrientationTag)
{
    const QImage image = decodeThumbnail(jpegWithOrientation(artworkPicture(400, 200), 6), 200, 640);
    ASSERT_EQ(image.size(), QSize(200, 400));
    // Turned a quarter clockwise: the bright quadrant moves to the top right.
    EXPECT_GT(qRed(image.pixel(image.width() - 5, 5)), 200);
    EXPECT_LT(qRed(image.pixel(5, 5)), 60);
}

TEST(ArtworkDecode, checksTheStatusBeforeTheBody)
{
    const QByteArray png = encoded(artworkPicture(40, 40), "PNG");
    const std::pair<int, std::optional<ErrorKind>> cases[] = {
        {200, std::nullopt},
        {299, std::nullopt},
        {0, std::nullopt}, // not an HTTP response: no status test
        {199, ErrorKind::invalidResponse},
        {300, ErrorKind::invalidResponse},
        {404, ErrorKind::invalidResponse},
    };
    for (const auto &[status, expected] : cases)
        EXPECT_EQ(failureOf(png, status), expected) << status;
    EXPECT_EQ(failureOf("<html><body>Not here</body></html>", 200), ErrorKind::decodeFailed);
    EXPECT_EQ(failureOf("<html>error</html>", 500), ErrorKind::invalidResponse);
    EXPECT_EQ(failureOf({}, 200), ErrorKind::decodeFailed);
    EXPECT_EQ(failureOf(png.left(png.size() / 2), 200), ErrorKind::decodeFailed);
}

TEST(ArtworkDecode, refusesImagesThatDeclareAbsurdDimensions)
{
    EXPECT_EQ(decodeThumbnail(pngDeclaring(4, 4), 200, 640).size(), QSize(4, 4)); // the patch itself is sound
    EXPECT_EQ(failureOf(pngDeclaring(100'000, 100'000), 200), ErrorKind::decodeFailed);
    EXPECT_EQ(failureOf(pngDeclaring(16'385, 4), 200), ErrorKind::decodeFailed);
    EXPECT_EQ(failureOf(pngDeclaring(10'000, 10'000), 200), ErrorKind::decodeFailed); // 100 Mpx
}

// A picture can come out of its reader larger than its header said: Qt's GIF reader reports the
// logical screen's width with the first frame's height, then decodes the whole screen. Whatever
// comes out is held to the limits and never handed on above the size asked.
TEST(ArtworkDecode, holdsAPictureLargerThanItsHeaderSaidToTheSizeAsked)
{
    struct Case
    {
        QSize screen, frame;
        qint64 maxPixelSize;
        std::optional<QSize> expected; // none: refused
    };
    const Case cases[] = {
        {{1920, 16000}, {1, 1}, 1920, QSize(230, 1920)},
        {{272, 65535}, {1, 1}, 272, std::nullopt}, // past the longest side a source may have
        {{16384, 16384}, {1, 1}, 640, std::nullopt}, // past the pixels a source may have
        {{640, 480}, {1, 1}, 640, QSize(640, 480)}, // only as large as asked
        {{40, 30}, {40, 30}, 640, QSize(40, 30)}, // a frame that fills its screen
    };
    for (const Case &c : cases) {
        const QByteArray gif = gifDeclaring(c.screen, c.frame);
        ASSERT_EQ(gif.size(), 28);
        const auto where = QStringLiteral("%1x%2 at %3").arg(c.screen.width()).arg(c.screen.height()).arg(c.maxPixelSize);
        if (!c.expected) {
            EXPECT_EQ(failureOf(gif, 200, c.maxPixelSize), ErrorKind::decodeFailed) << where.toStdString();
            continue;
        }
        QImage image;
        EXPECT_NO_THROW(image = decodeThumbnail(gif, 200, c.maxPixelSize)) << where.toStdString();
        EXPECT_EQ(image.size(), *c.expected) << where.toStdString();
    }
}

} // namespace
