// Reads the picture `scripts/run --screenshot-on signIn` saved and checks that it shows what a
// user sees there against the local fake, not just any frame: the window at its size on the dark
// background, and in the middle, top to bottom, the app's name, the line under it and the fake's
// one provider as a green-tinted button with its label and the focus ring, and nothing else (no retry of a failed
// discovery, no busy indicator, no stray drawing).
//
//   veltrana-sign-in-picture-check PICTURE WIDTHxHEIGHT
//
// Says what it found; exits 0 when the picture is right, 1 with the reason when it is not.

#include <QImage>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// A pixel counts as drawn when any channel is above this (the background is black).
constexpr int drawnLevel = 24;
// Black rows between two drawn ones that still belong to one item (a focus ring's gap).
constexpr int joinGap = 3;

bool drawn(QRgb p)
{
    return std::max({qRed(p), qGreen(p), qBlue(p)}) > drawnLevel;
}

bool white(QRgb p)
{
    return std::min({qRed(p), qGreen(p), qBlue(p)}) > 200;
}

// The accent green as a tinted button shows it: green well above red, little blue.
bool accentTint(QRgb p)
{
    return qGreen(p) > 40 && qGreen(p) > qRed(p) * 3 / 2 && qBlue(p) * 3 < qGreen(p);
}

// The focus ring's light blue.
bool ring(QRgb p)
{
    return qBlue(p) > 200 && qGreen(p) > 160 && qRed(p) < 140;
}

struct Band
{
    int top = 0, bottom = 0; // rows, inclusive
    int left = 0, right = 0; // drawn columns, inclusive
    int whitePixels = 0, accentPixels = 0, ringPixels = 0;
    int widestAccentRun = 0; // the longest row of tint: a button's fill, not a glyph's
    [[nodiscard]] int height() const { return bottom - top + 1; }
};

std::vector<Band> bandsOf(const QImage &image)
{
    std::vector<Band> bands;
    int lastDrawnRow = -1000;
    for (int y = 0; y < image.height(); ++y) {
        int left = -1, right = -1, whites = 0, accents = 0, rings = 0, run = 0, widest = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            run = accentTint(p) ? run + 1 : 0;
            widest = std::max(widest, run);
            if (!drawn(p))
                continue;
            if (left < 0)
                left = x;
            right = x;
            whites += white(p);
            accents += accentTint(p);
            rings += ring(p);
        }
        if (left < 0)
            continue;
        if (bands.empty() || y - lastDrawnRow > joinGap + 1)
            bands.push_back(Band{y, y, left, right});
        Band &band = bands.back();
        band.bottom = y;
        band.left = std::min(band.left, left);
        band.right = std::max(band.right, right);
        band.whitePixels += whites;
        band.accentPixels += accents;
        band.ringPixels += rings;
        band.widestAccentRun = std::max(band.widestAccentRun, widest);
        lastDrawnRow = y;
    }
    return bands;
}

// Why the picture is wrong, or nothing when it is right.
std::optional<QString> fault(const QImage &image, const QSize &expected)
{
    if (image.isNull())
        return QStringLiteral("not a picture");
    if (image.size() != expected)
        return QStringLiteral("%1x%2 instead of the window's %3x%4")
            .arg(image.width()).arg(image.height()).arg(expected.width()).arg(expected.height());
    const std::vector<Band> bands = bandsOf(image);
    for (const Band &band : bands)
        std::printf("band rows %d-%d, columns %d-%d: %d white, %d tinted, widest tint %d, %d of the ring\n", band.top,
                    band.bottom, band.left, band.right, band.whitePixels, band.accentPixels, band.widestAccentRun,
                    band.ringPixels);
    if (bands.empty())
        return QStringLiteral("a blank frame");
    if (bands.size() != 3)
        return QStringLiteral("%1 item(s) down the middle instead of the name, its line and one provider").arg(bands.size());
    const int middle = image.width() / 2;
    for (const Band &band : bands) {
        if (std::abs((band.left + band.right) / 2 - middle) > 8)
            return QStringLiteral("an item off the middle (columns %1-%2)").arg(band.left).arg(band.right);
        if (band.top < image.height() / 5 || band.bottom > image.height() * 4 / 5)
            return QStringLiteral("an item at the screen's edge (rows %1-%2)").arg(band.top).arg(band.bottom);
    }
    const Band &name = bands[0], &line = bands[1], &provider = bands[2];
    // The name in large bold white letters, the line under it in a dimmer white.
    if (name.height() < 24 || name.whitePixels < 300 || name.accentPixels > 0)
        return QStringLiteral("no app name in large white letters at the top");
    if (line.height() < 10 || line.height() >= name.height() || line.accentPixels > 0)
        return QStringLiteral("no line of text under the name");
    if (line.whitePixels > name.whitePixels / 4)
        return QStringLiteral("the line under the name is not the dimmer text");
    // The provider: a tinted button at least a thumb high and most of the column wide, with its
    // white label and the focus ring all round it (the screen is whole once the focus is there).
    if (provider.height() < 36 || provider.widestAccentRun < 200)
        return QStringLiteral("no provider button (tinted %1 wide, %2 high)").arg(provider.widestAccentRun).arg(provider.height());
    if (provider.whitePixels < 100)
        return QStringLiteral("the provider button has no label");
    if (provider.ringPixels < 2 * (provider.widestAccentRun + provider.height()))
        return QStringLiteral("the focus is not on the provider");
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList size = argc == 3 ? QString::fromLocal8Bit(argv[2]).split(u'x') : QStringList();
    if (size.size() != 2) {
        std::fprintf(stderr, "usage: %s PICTURE WIDTHxHEIGHT\n", argv[0]);
        return 2;
    }
    const QImage picture = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (const std::optional<QString> wrong = fault(picture, QSize(size[0].toInt(), size[1].toInt()))) {
        std::printf("the sign-in picture is wrong: %s\n", qPrintable(*wrong));
        return 1;
    }
    std::printf("the sign-in picture shows the app's name and the fake's provider\n");
    return 0;
}
