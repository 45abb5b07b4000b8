/*
 * Turns dates and caught exceptions into text for the sign-in's log lines and screen.
 */
#include "VeltranaPhone/gfn/auth/AuthLogging.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Logging.h"

namespace veltrana::authlog {

QString dateText(const QDateTime &date)
{
    // Converted to UTC first, since the suffix is fixed: 19:00 at +01:00 gives "18:00:00 +0000".
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString dateText(const std::optional<QDateTime> &date)
{
    return date ? dateText(*date) : QStringLiteral("nil");
}

QString errorText(const std::exception_ptr &error)
{
    // An Error is matched first so that its own text() is used; what() serves other standard
    // exceptions.
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString privateError(const std::exception_ptr &error)
{
    return logging::privateValue(errorText(error));
}

} // namespace veltrana::authlog
