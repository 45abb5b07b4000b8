/*
 * Reads the QR code in a rendered image back into its raw bytes, so a test can compare what a
 * screen shows with what it was given. An image without a valid code gives a result with found
 * false and no bytes.
 */
#pragma once

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QByteArray>
#include <QImage>

namespace veltrana::testing {

struct DecodedQR
{
    bool found = false;
    QByteArray bytes;
    QString errorCorrection;
};

// Reads a QR code back with an independent decoder, as a phone camera would.
inline DecodedQR decodeQR(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // The view only borrows the pixels of rgba, which therefore has to stay alive until the read
    // is done. The row stride is passed on because image rows may be padded.
    const ZXing::ImageView view(rgba.constBits(), rgba.width(), rgba.height(), ZXing::ImageFormat::RGBX,
                                int(rgba.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return {};
    const auto &bytes = result.bytes();
    return {true, QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())),
            QString::fromStdString(result.ecLevel())};
}

} // namespace veltrana::testing
