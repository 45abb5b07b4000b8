/*
 * Turns reason codes into JSON text and back through their raw values, and hashes a coded reason.
 */
#include "VeltranaPhone/coordination/CloudCapabilityReason.h"

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

QJsonValue toJson(CloudCapabilityReasonCode code)
{
    return rawValue(code);
}

CloudCapabilityReasonCode decodeCloudCapabilityReasonCode(const QJsonValue &value, const QString &path)
{
    // Refused before the lookup because toString() gives an empty string for a number or null,
    // which would then be reported as an unknown code.
    if (!value.isString())
        throw JSONDecodeError(path, QStringLiteral("expected a reason code text"));
    if (auto code = fromRawValue<CloudCapabilityReasonCode>(value.toString()))
        return *code;
    throw JSONDecodeError(path, QStringLiteral("unknown reason code"));
}

size_t qHash(const CloudCapabilityReason &reason, size_t seed)
{
    return qHashMulti(seed, rawValue(reason.code), reason.localizationKey);
}

} // namespace veltrana
