#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/platform/Keychain.h"

#include <cstdint>

namespace veltrana {

// A failed call of the secure credential store. `status` keeps the signed 32-bit status codes
// that callers and logs already know (item not found is -25300), translated from the desktop
// secure store's failure; `failure` keeps that failure itself, so "secure storage unavailable"
// can be told apart from "nothing stored".
class KeychainError : public Error
{
public:
    enum class Kind {
        saveFailed,
        loadFailed,
        deleteFailed,
    };

    static constexpr std::int32_t statusItemNotFound = -25300;
    static constexpr std::int32_t statusNotAvailable = -25291;
    static constexpr std::int32_t statusAuthFailed = -25293;
    // What a secure store answers while it is locked and may not ask the user to unlock it.
    static constexpr std::int32_t statusInteractionNotAllowed = -25308;
    static constexpr std::int32_t statusInternal = -26276;

    KeychainError(Kind kind, KeychainAccessError::Kind failure);
    // A load that succeeded but returned nothing usable (status 0).
    static KeychainError loadReturnedNoData();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::int32_t status() const noexcept { return m_status; }
    [[nodiscard]] std::optional<KeychainAccessError::Kind> failure() const noexcept { return m_failure; }
    [[nodiscard]] bool isUnavailable() const noexcept
    {
        return m_failure == KeychainAccessError::Kind::unavailable;
    }

    [[nodiscard]] static std::int32_t statusOf(KeychainAccessError::Kind failure);

private:
    KeychainError(Kind kind, std::int32_t status, std::optional<KeychainAccessError::Kind> failure);

    Kind m_kind;
    std::int32_t m_status;
    std::optional<KeychainAccessError::Kind> m_failure;
};

} // namespace veltrana
