// Says whether a screenshot shows the sign-in screen as it first opens: the screen's own black
// ground (every other screen draws on the theme's dark grey), the app's name in white centred
// above the grey line that says what to sign in to, and, once the providers have arrived, their
// buttons below the name in the built-in provider's accent tint. It looks for those features,
// not for exact pixels, so fonts, window sizes and the right-to-left mirror do not matter. Exit
// status 0 when it does, 1 with a reason when it does not, 2 when the file is no picture.

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

// The sign-in screen's ground; every other screen draws on the theme's dark grey.
constexpr QRgb signInGround = qRgb(0, 0, 0);
// The built-in provider's button: the accent (#76b900) at 28 % over black.
const QColor accentTint = QColor::fromRgbF(0x76 / 255.0 * 0.28, 0xb9 / 255.0 * 0.28, 0);

bool near(QRgb pixel, const QColor &colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

bool isWhiteText(QRgb pixel)
{
    return qRed(pixel) > 235 && qGreen(pixel) > 235 && qBlue(pixel) > 235;
}

// The theme's secondary text: white at 72 % over black, grey with all channels alike.
bool isSecondaryText(QRgb pixel)
{
    const int red = qRed(pixel);
    return red >= 176 && red <= 192 && std::abs(qGreen(pixel) - red) <= 2 && std::abs(qBlue(pixel) - red) <= 2;
}

int fail(const QString &reason)
{
    std::fprintf(stderr, "not the sign-in screen: %s\n", qPrintable(reason));
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCREENSHOT.png\n", argv[0]);
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "%s is no picture\n", argv[1]);
        return 2;
    }
    if (image.width() < 320 || image.height() < 240)
        return fail(QStringLiteral("%1×%2 is smaller than any window of the app").arg(image.width()).arg(image.height()));

    qint64 ground = 0;
    qint64 tinted = 0;
    qint64 white = 0;
    qint64 secondary = 0;
    QRect tintBox;
    QRect whiteBox;
    QRect secondaryBox;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] | 0xff000000u;
            if (pixel == (signInGround | 0xff000000u)) {
                ++ground;
            } else if (near(pixel, accentTint, 6)) {
                ++tinted;
                tintBox |= QRect(x, y, 1, 1);
            }
        }
    }
    // The heading is what lies above the provider buttons (whose own labels are white too).
    const int headingEnd = tintBox.isNull() ? image.height() : tintBox.top();
    for (int y = 0; y < headingEnd; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] | 0xff000000u;
            if (isWhiteText(pixel)) {
                ++white;
                whiteBox |= QRect(x, y, 1, 1);
            } else if (isSecondaryText(pixel)) {
                ++secondary;
                secondaryBox |= QRect(x, y, 1, 1);
            }
        }
    }
    const qint64 all = qint64(image.width()) * image.height();
    std::printf("ground %.1f %%, white text %.2f %%, grey text %.2f %%, provider tint %.2f %%\n", 100.0 * ground / all,
                100.0 * white / all, 100.0 * secondary / all, 100.0 * tinted / all);
    if (ground * 2 < all)
        return fail(QStringLiteral("less than half of it is the sign-in screen's black ground"));
    if (white * 5000 < all)
        return fail(QStringLiteral("no white title"));
    if (std::abs(whiteBox.center().x() - image.width() / 2) > image.width() / 10)
        return fail(QStringLiteral("the white text is not centred"));
    if (secondary * 20000 < all || secondaryBox.center().y() <= whiteBox.top())
        return fail(QStringLiteral("no grey line under the title"));
    // The providers may still be on their way when the screen first shows; once they are
    // there, the built-in one is a button below the title.
    if (tinted * 1000 >= all && tintBox.width() < image.width() / 6)
        return fail(QStringLiteral("the accent-tinted area is no provider button under the title"));
    return EXIT_SUCCESS;
}
