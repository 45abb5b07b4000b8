#pragma once

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>

class QObject;

namespace veltrana {

// The Xbox sign-in session, stored as its refresh-token credential. The session passed in and
// handed back is in the Xbox sign-in's JSON form; a loaded session is always the one rebuilt
// from the stored credential (no access token, expired), so it is renewed before use.
class XboxAuthSessionPersistence
{
public:
    virtual ~XboxAuthSessionPersistence() = default;

    [[nodiscard]] virtual std::uint64_t xboxAuthCredentialResetGeneration() const = 0;
    // KeychainError, XboxAuthError(persistenceUnavailable) or JSONDecodeError. A credential
    // still in the earlier session form is rewritten in the credential form.
    virtual QCoro::Task<QJsonObject> loadXboxAuthSession() = 0;
    // XboxAuthError(sessionExpired) for a session without a usable refresh token,
    // persistenceUnavailable for one too large to keep, or KeychainError.
    virtual QCoro::Task<> saveXboxAuthSession(QJsonObject session, std::uint64_t generation,
                                              std::uint64_t resetGeneration) = 0;
    virtual QCoro::Task<> deleteXboxAuthSession(std::uint64_t generation, std::uint64_t resetGeneration) = 0;
    // Calls `observer` on the main thread, for as long as `context` lives, each time a data reset
    // removes the stored Xbox credential: whoever holds the account in memory lets it go too, or
    // the reset would leave it signed in (and its next renewal would store it again).
    virtual void observeXboxAuthCredentialReset(QObject *context, std::function<void()> observer) = 0;
};

} // namespace veltrana
