/*
 * Redacts secrets in a signaling message and shortens it for logging.
 */
#include "VeltranaPhone/gfn/stream/SignalingLogText.h"

#include "VeltranaPhone/core/Logging.h"

#include <QRegularExpression>

namespace veltrana {

QString signalingLogText(const QString &text)
{
    // A value ends at a backslash too, because line breaks inside JSON text are escaped.
    static const QRegularExpression secrets(
        QStringLiteral("(ice-pwd:|icePassword:|fingerprint:(?:sha-256 )?|dtlsFingerprint:)"
                       "[^\\\\\"\\r\\n]*"));
    QString redacted = text;
    redacted.replace(secrets, QStringLiteral("\\1") + logging::redacted());
    return redacted.left(300);
}

} // namespace veltrana
