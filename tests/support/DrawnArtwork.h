#pragma once

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>

namespace veltrana::testing {

// Artwork for screenshots: a gradient of `colour` with `title` across it, saved at `path`;
// the file's URL, or an empty text when it could not be written.
inline QString drawArtwork(const QString &path, QSize size, QColor colour, const QString &title)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, colour.lighter(130));
    gradient.setColorAt(1, colour.darker(200));
    painter.fillRect(image.rect(), gradient);
    QFont font = painter.font();
    font.setPixelSize(size.height() / 8);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, title);
    painter.end();
    return image.save(path) ? QUrl::fromLocalFile(path).toString() : QString();
}

} // namespace veltrana::testing
