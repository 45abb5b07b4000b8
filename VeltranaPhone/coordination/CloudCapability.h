#pragma once

#include "VeltranaPhone/coordination/CloudCapabilityReason.h"

#include <optional>
#include <variant>

namespace veltrana {

// A three-way answer about one thing a service offers: yes (with how), no (with why), or not known.
template <typename T>
class CloudCapability
{
    struct Unknown
    {
        bool operator==(const Unknown &) const = default;
    };

public:
    // A record that nobody filled answers "unknown" for everything.
    CloudCapability() = default;

    [[nodiscard]] static CloudCapability supported(T value) { return CloudCapability(std::move(value)); }
    [[nodiscard]] static CloudCapability unavailable(CloudCapabilityReason reason)
    {
        return CloudCapability(std::move(reason));
    }
    [[nodiscard]] static CloudCapability unknown() { return CloudCapability(); }

    [[nodiscard]] bool isSupported() const { return std::holds_alternative<T>(m_value); }
    [[nodiscard]] bool isUnavailable() const { return std::holds_alternative<CloudCapabilityReason>(m_value); }
    [[nodiscard]] bool isUnknown() const { return std::holds_alternative<Unknown>(m_value); }

    // The details when supported; nothing otherwise.
    [[nodiscard]] const T *value() const { return std::get_if<T>(&m_value); }
    // Why not, when unavailable; nothing otherwise (unknown carries no reason).
    [[nodiscard]] std::optional<CloudCapabilityReason> reason() const
    {
        if (const auto *reason = std::get_if<CloudCapabilityReason>(&m_value))
            return *reason;
        return std::nullopt;
    }

    bool operator==(const CloudCapability &) const = default;

private:
    explicit CloudCapability(T value) : m_value(std::move(value)) {}
    explicit CloudCapability(CloudCapabilityReason reason) : m_value(std::move(reason)) {}

    std::variant<Unknown, T, CloudCapabilityReason> m_value;
};

} // namespace veltrana
