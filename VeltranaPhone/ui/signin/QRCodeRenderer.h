#pragma once

#include "VeltranaPhone/core/Worker.h"

#include <QImage>
#include <QString>

#include <optional>

namespace veltrana {

// Every module of a rendered code is this many pixels square; views only scale the bitmap,
// without smoothing, so the modules stay sharp at any size.
inline constexpr int qrPixelsPerModule = 10;
// Light modules around the code, so a camera finds its edges even on a dark screen.
inline constexpr int qrQuietZoneModules = 2;

// The code of `payload`'s UTF-8 bytes at correction level M, dark modules on white; none when the
// text does not fit a code.
[[nodiscard]] std::optional<QImage> renderQRCode(const QString &payload);

// The process's one QR renderer: renderings run one at a time on its own thread, never on the
// main thread.
class QRCodeRenderer
{
public:
    [[nodiscard]] static QRCodeRenderer &shared();

    QCoro::Task<std::optional<QImage>> render(QString payload);

private:
    QRCodeRenderer();

    SerialQueue m_queue;
};

} // namespace veltrana
