#pragma once

#include "VeltranaPhone/platform/Keychain.h"
#include "VeltranaPhone/storage/CloudCredentialNamespace.h"
#include "VeltranaPhone/storage/SecureCredentialStore.h"

#include <memory>

namespace veltrana {

// The credential item of one namespace: service "com.brenhallow.Veltrana", account the
// namespace's raw value. Holds no state of its own, so two stores of one namespace see the same
// item. A save is one replacing write: an item is never deleted first, so a failed save keeps
// the user's earlier credential instead of leaving none.
class KeychainCredentialStore final : public SecureCredentialStore
{
public:
    static inline const QString applicationService = QStringLiteral("com.brenhallow.Veltrana");

    // The service of the credentials of one service deployment: the application's own for the
    // built-in one (empty scope), and the application's followed by "/" and the scope for any
    // other, so that an account signed in against one deployment (another operator's service,
    // a local test service) is never offered to another, which would refuse its tokens. The
    // items' accounts stay the namespaces' raw values in every scope.
    [[nodiscard]] static QString scopedService(const QString &scope);

    // `service` other than the application's for another deployment's scope, and for tests that
    // must not share items.
    KeychainCredentialStore(CloudCredentialNamespace credentialNamespace, std::shared_ptr<Keychain> keychain,
                            QString service = applicationService);

    [[nodiscard]] CloudCredentialNamespace credentialNamespace() const { return m_namespace; }
    [[nodiscard]] const QString &service() const { return m_service; }

    QCoro::Task<QByteArray> load() override;
    QCoro::Task<> save(QByteArray blob) override;
    QCoro::Task<> remove() override;

private:
    CloudCredentialNamespace m_namespace;
    std::shared_ptr<Keychain> m_keychain;
    QString m_service;
};

} // namespace veltrana
