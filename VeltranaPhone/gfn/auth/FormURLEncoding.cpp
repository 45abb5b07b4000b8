/*
 * Encodes names and values separately before joining them, so a "&" or "=" inside a value cannot
 * pass for a separator.
 */
#include "VeltranaPhone/gfn/auth/FormURLEncoding.h"

namespace veltrana {

namespace {
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}
} // namespace

QString formURLEncodeComponent(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const QByteArray bytes = text.toUtf8();
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Plain char may be signed; a negative value would index outside the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(c)) {
            out.append(c);
        } else if (byte == 0x20) {
            out.append('+');
        } else {
            // High half first: "é" is the bytes C3 A9 and becomes %C3%A9.
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

QByteArray formURLEncodedBody(const QList<FormField> &fields)
{
    QStringList parts;
    parts.reserve(fields.size());
    for (const auto &[name, value] : fields)
        parts << formURLEncodeComponent(name) + QLatin1Char('=') + formURLEncodeComponent(value);
    return parts.join(QLatin1Char('&')).toUtf8();
}

} // namespace veltrana
