#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

namespace veltrana::testing {

// A picture with a bright top-left quadrant, so orientation and scale are visible in the pixels.
inline QImage artworkPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 40, 160));
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(250, 220, 30));
    return image;
}

inline QByteArray encoded(const QImage &image, const char *format, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putBigEndian(QByteArray &bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// A small real PNG whose header claims `width` × `height`, with a valid header checksum: what a
// decompression bomb looks like to a decoder before it allocates.
inline QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray png = encoded(artworkPicture(4, 4), "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height; the CRC covers type + data.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    putBigEndian(png, 29, crc32(png.mid(12, 17)));
    return png;
}

// A 28-byte GIF: a logical screen of `screen` with one frame of `frame` in its top left corner
// (no colour table; one pixel of data).
inline QByteArray gifDeclaring(QSize screen, QSize frame)
{
    QByteArray gif("GIF89a");
    const auto put16 = [&gif](int value) {
        gif += char(value & 0xff);
        gif += char((value >> 8) & 0xff);
    };
    put16(screen.width());
    put16(screen.height());
    gif += QByteArray("\0\0\0", 3); // no global colour table, background 0, no aspect
    gif += ',';
    put16(0);
    put16(0);
    put16(frame.width());
    put16(frame.height());
    gif += '\0'; // no local colour table
    gif += QByteArray("\x02\x01\x44\0;", 5); // LZW minimum code size 2, one sub-block, end, trailer
    return gif;
}

// A JPEG that carries an EXIF orientation tag (6: the camera was turned a quarter clockwise).
inline QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    QByteArray jpeg = encoded(image, "JPEG");
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    const int length = int(payload.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += payload;
    jpeg.insert(2, segment);
    return jpeg;
}

} // namespace veltrana::testing
