/*
 * Defines the two logging categories and turns a captured exception into text for log lines, by
 * rethrowing it and matching handlers.
 */
#include "VeltranaPhone/gfn/library/LibraryLogging.h"

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

Q_LOGGING_CATEGORY(lcLibraryRefresh, "com.brenhallow.Veltrana2.LibraryRefresh")
Q_LOGGING_CATEGORY(lcStoreConnections, "com.brenhallow.Veltrana2.StoreConnections")

QString describeLibraryError(const std::exception_ptr &error)
{
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.text();
    } catch (const std::exception &) {
        return QStringLiteral("unexpected error");
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

} // namespace veltrana
