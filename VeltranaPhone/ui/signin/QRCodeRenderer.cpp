#include "VeltranaPhone/ui/signin/QRCodeRenderer.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace veltrana {

std::optional<QImage> renderQRCode(const QString &payload)
{
    const QByteArray bytes = payload.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    const int modules = code->width + 2 * qrQuietZoneModules;
    QImage image(modules * qrPixelsPerModule, modules * qrPixelsPerModule, QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // The low bit of each byte is the module's colour; the others say what it is part of.
            if (code->data[row * code->width + column] & 1)
                painter.fillRect((column + qrQuietZoneModules) * qrPixelsPerModule,
                                 (row + qrQuietZoneModules) * qrPixelsPerModule, qrPixelsPerModule,
                                 qrPixelsPerModule, Qt::black);
        }
    }
    painter.end();
    return image;
}

QRCodeRenderer::QRCodeRenderer() : m_queue(QStringLiteral("com.veltrana.qrcode")) {}

QRCodeRenderer &QRCodeRenderer::shared()
{
    // Never released: it lives as long as the process, like the views that may still render.
    static auto *renderer = new QRCodeRenderer();
    return *renderer;
}

QCoro::Task<std::optional<QImage>> QRCodeRenderer::render(QString payload)
{
    auto work = [payload] { return renderQRCode(payload); };
    QCoro::Task<std::optional<QImage>> rendering = m_queue.run(std::move(work));
    co_return co_await rendering;
}

} // namespace veltrana
