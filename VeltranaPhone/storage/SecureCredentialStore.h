#pragma once

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace veltrana {

// One service's credential as one opaque blob in secure storage. Failures are KeychainError.
class SecureCredentialStore
{
public:
    virtual ~SecureCredentialStore() = default;

    // Fails with loadFailed, also when nothing is stored (status -25300).
    virtual QCoro::Task<QByteArray> load() = 0;
    // Replaces the stored blob; fails with saveFailed and then leaves the earlier blob.
    virtual QCoro::Task<> save(QByteArray blob) = 0;
    // Removing a missing item succeeds; other failures are deleteFailed.
    virtual QCoro::Task<> remove() = 0;
};

} // namespace veltrana
