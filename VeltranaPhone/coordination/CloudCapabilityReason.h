#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

namespace veltrana {

// Why a service does not offer something; the raw value of each case is its name.
enum class CloudCapabilityReasonCode {
    accountRequired,
    inputUnavailable,
    microphonePermissionDenied,
    notOwned,
    planRequired,
    profileInvalid,
    regionUnavailable,
    serviceUnavailable,
    titleUnavailable,
    touchOnly,
    unsupportedByDevice,
    unsupportedByService,
};

template <>
struct RawValueTable<CloudCapabilityReasonCode>
{
    using C = CloudCapabilityReasonCode;
    static constexpr std::array<std::pair<C, std::u16string_view>, 12> cases{{
        {C::accountRequired, u"accountRequired"},
        {C::inputUnavailable, u"inputUnavailable"},
        {C::microphonePermissionDenied, u"microphonePermissionDenied"},
        {C::notOwned, u"notOwned"},
        {C::planRequired, u"planRequired"},
        {C::profileInvalid, u"profileInvalid"},
        {C::regionUnavailable, u"regionUnavailable"},
        {C::serviceUnavailable, u"serviceUnavailable"},
        {C::titleUnavailable, u"titleUnavailable"},
        {C::touchOnly, u"touchOnly"},
        {C::unsupportedByDevice, u"unsupportedByDevice"},
        {C::unsupportedByService, u"unsupportedByService"},
    }};
};

// JSON form of a code is its raw value; any other value fails with JSONDecodeError at `path`.
[[nodiscard]] QJsonValue toJson(CloudCapabilityReasonCode code);
[[nodiscard]] CloudCapabilityReasonCode decodeCloudCapabilityReasonCode(const QJsonValue &value,
                                                                        const QString &path = QStringLiteral("code"));

// A coded reason and the key of the text the user is shown for it.
struct CloudCapabilityReason
{
    using Code = CloudCapabilityReasonCode;

    Code code = Code::serviceUnavailable;
    QString localizationKey;

    bool operator==(const CloudCapabilityReason &) const = default;
};

// Hashes the code's raw text, then the key, so equal reasons hash alike across builds.
[[nodiscard]] size_t qHash(const CloudCapabilityReason &reason, size_t seed = 0);

} // namespace veltrana
