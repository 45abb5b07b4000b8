/*
 * Value types that describe how far an Xbox sign-in has come. A state names its step and carries
 * that step's data, and a failed state holds a failure, which may in turn wrap the Microsoft error
 * behind it. States and failures compare by value, so a holder can tell whether anything has
 * changed.
 */
#pragma once

#include "VeltranaPhone/xbox/auth/MicrosoftOAuthRecords.h"

#include <optional>
#include <variant>

namespace veltrana::xbox {

enum class XboxAuthStartupPhase { pending, restoringSession, ready };

// Why the Xbox sign-in is not usable; `text()` is what users read.
class XboxSignInFailure
{
public:
    enum class Kind {
        microsoft,
        notConfigured,
        xboxCloudAuthorizationUnavailable,
        xboxCloudAuthorizationFailed,
        secureStorageUnavailable,
    };

    explicit XboxSignInFailure(Kind kind) : m_kind(kind) {}
    // Sets the kind itself, so a wrapped error always goes with Kind::microsoft. The reverse does
    // not hold: the constructor above takes that kind without an error.
    explicit XboxSignInFailure(MicrosoftDeviceCodeOAuthError error) : m_kind(Kind::microsoft), m_microsoft(std::move(error)) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<MicrosoftDeviceCodeOAuthError> &microsoftError() const { return m_microsoft; }
    [[nodiscard]] QString text() const;

    friend bool operator==(const XboxSignInFailure &a, const XboxSignInFailure &b)
    {
        return a.m_kind == b.m_kind && a.m_microsoft == b.m_microsoft;
    }

private:
    Kind m_kind;
    std::optional<MicrosoftDeviceCodeOAuthError> m_microsoft;
};

// The sign-in state. Only idle, validatingXboxCloudAccess, authorized and failed occur while no
// device-code sign-in is offered; the others belong to one.
struct XboxSignInState
{
    enum class Kind {
        idle,
        requestingCode,
        awaitingUser,
        polling,
        validatingXboxCloudAccess,
        authorized,
        declined,
        expired,
        cancelled,
        failed,
    };

    Kind kind = Kind::idle;
    std::optional<MicrosoftDeviceAuthorization> authorization; // awaitingUser
    int attempt = 0; // polling
    std::optional<XboxSignInFailure> failure; // failed

    static XboxSignInState idle() { return {}; }
    // Leaves the step's data empty: of(Kind::polling) has attempt 0, and of(Kind::failed) carries
    // no failure, which is what failed() is for.
    static XboxSignInState of(Kind kind) { return XboxSignInState{kind, std::nullopt, 0, std::nullopt}; }
    static XboxSignInState failed(XboxSignInFailure failure)
    {
        return XboxSignInState{Kind::failed, std::nullopt, 0, std::move(failure)};
    }

    // Compares the data as well as the kind, so polling at attempt 1 and at attempt 2 are
    // different states.
    friend bool operator==(const XboxSignInState &, const XboxSignInState &) = default;
};

} // namespace veltrana::xbox
