#include "VeltranaPhone/core/Errors.h"

#include <QLocale>
#include <QRegularExpression>

namespace veltrana {

HTTPStatusClass classifyHTTPStatus(int status)
{
    if (status >= 200 && status < 300)
        return HTTPStatusClass::success;
    switch (status) {
    case 401:
        return HTTPStatusClass::unauthorized;
    case 403:
        return HTTPStatusClass::forbidden;
    case 429:
        return HTTPStatusClass::rateLimited;
    default:
        break;
    }
    if (status >= 400 && status < 500)
        return HTTPStatusClass::clientError;
    if (status >= 500 && status < 600)
        return HTTPStatusClass::serverError;
    return HTTPStatusClass::other;
}

namespace {

// HTTP dates come in three historical forms (RFC 9110 §5.6.7); servers still send all of them.
std::optional<QDateTime> parseHTTPDate(const QString &text)
{
    // The weekday is dropped before parsing: Qt rejects a date whose weekday disagrees, and the
    // two-digit years of RFC 850 read as 19xx, where any weekday would disagree.
    const QString simplified = text.simplified();
    const qsizetype firstSpace = simplified.indexOf(QLatin1Char(' '));
    if (firstSpace < 0)
        return std::nullopt;
    const QString rest = simplified.mid(firstSpace + 1);

    const QLocale c = QLocale::c();
    static const char *const formats[] = {
        "dd MMM yyyy HH:mm:ss 'GMT'", // IMF-fixdate
        "dd-MMM-yy HH:mm:ss 'GMT'", // RFC 850
        "MMM d HH:mm:ss yyyy", // asctime
    };
    for (const char *format : formats) {
        const QDateTime parsed = c.toDateTime(rest, QString::fromLatin1(format));
        if (!parsed.isValid())
            continue;
        QDateTime utc(parsed.date(), parsed.time(), Qt::UTC);
        // Qt reads two-digit years as 19xx; no server of ours sends a date before 1970.
        if (utc.date().year() < 1970)
            utc = utc.addYears(100);
        return utc;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::seconds> parseRetryAfter(const QString &header, const QDateTime &now)
{
    const QString trimmed = header.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(trimmed).hasMatch()) {
        bool ok = false;
        const qint64 value = trimmed.toLongLong(&ok);
        if (!ok) // more digits than fit: a nonsense header, not "wait forever"
            return std::nullopt;
        return std::chrono::seconds(value);
    }

    const std::optional<QDateTime> date = parseHTTPDate(trimmed);
    if (!date)
        return std::nullopt;
    const qint64 delta = now.secsTo(*date);
    return std::chrono::seconds(std::max<qint64>(0, delta));
}

bool isCancellationError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString describeError(const std::exception_ptr &error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &known) {
        return known.text();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return fallback;
    }
}

} // namespace veltrana
