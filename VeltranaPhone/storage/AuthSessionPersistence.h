#pragma once

#include "VeltranaPhone/core/JsonWriter.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <cstdint>

namespace veltrana {

// The GFN account session in secure storage, in its JSON form (the account records own that
// form, key order included: it is written as given). Writes and removals are generation-checked: `generation` is the caller's credential
// generation and `resetGeneration` the GFN reset generation read before the call; a stale
// one makes the call a silent no-op.
class AuthSessionPersistence
{
public:
    virtual ~AuthSessionPersistence() = default;

    // Any thread.
    [[nodiscard]] virtual std::uint64_t authCredentialResetGeneration() const = 0;
    // KeychainError (also when nothing is stored) or JSONDecodeError.
    virtual QCoro::Task<QJsonObject> loadAuthSession() = 0;
    virtual QCoro::Task<> saveAuthSession(json::OrderedJsonValue session, std::uint64_t generation,
                                          std::uint64_t resetGeneration) = 0;
    virtual QCoro::Task<> deleteAuthSession(std::uint64_t generation, std::uint64_t resetGeneration) = 0;
};

} // namespace veltrana
