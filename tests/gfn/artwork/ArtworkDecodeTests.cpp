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

} // namespace
