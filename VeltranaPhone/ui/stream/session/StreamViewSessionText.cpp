/*
 * Turns a stored exception into display text by rethrowing it, so that the first matching handler
 * picks the wording.
 */
#include "VeltranaPhone/ui/stream/session/StreamViewSessionText.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/model/InstallToPlay.h"

namespace veltrana {

QString failureText(const std::exception_ptr &error)
{
    try {
        // The pointer must not be null. The specific handlers have to stay above the general ones.
        std::rethrow_exception(error);
    } catch (const GFNInstallToPlayError &installToPlay) {
        return installToPlay.errorDescription();
    } catch (const Error &known) {
        return known.text();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace veltrana
