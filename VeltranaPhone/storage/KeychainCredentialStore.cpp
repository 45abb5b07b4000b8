/*
 * Runs each load, save and removal against the shared keychain under one service and account pair,
 * and turns a KeychainAccessError into a KeychainError whose kind names the operation that failed.
 */
#include "VeltranaPhone/storage/KeychainCredentialStore.h"

#include "VeltranaPhone/storage/KeychainError.h"

namespace veltrana {

KeychainCredentialStore::KeychainCredentialStore(CloudCredentialNamespace credentialNamespace,
                                                 std::shared_ptr<Keychain> keychain, QString service)
    : m_namespace(credentialNamespace), m_keychain(std::move(keychain)), m_service(std::move(service))
{
}

QString KeychainCredentialStore::scopedService(const QString &scope)
{
    // A scope of "test" gives "com.brenhallow.Veltrana/test".
    return scope.isEmpty() ? applicationService : applicationService + QLatin1Char('/') + scope;
}

// The keychain is held by shared pointer in each frame, so a call outlives a store that goes away.
QCoro::Task<QByteArray> KeychainCredentialStore::load()
{
    const auto keychain = m_keychain;
    QByteArray blob;
    try {
        blob = co_await keychain->read(m_service, rawValue(m_namespace));
    } catch (const KeychainAccessError &error) {
        throw KeychainError(KeychainError::Kind::loadFailed, error.kind());
    }
    // A read that yields no bytes counts as a failed load with status 0, so a caller never
    // receives an empty blob as a credential.
    if (blob.isEmpty())
        throw KeychainError::loadReturnedNoData();
    co_return blob;
}

QCoro::Task<> KeychainCredentialStore::save(QByteArray blob)
{
    const auto keychain = m_keychain;
    try {
        co_await keychain->write(m_service, rawValue(m_namespace), blob);
    } catch (const KeychainAccessError &error) {
        throw KeychainError(KeychainError::Kind::saveFailed, error.kind());
    }
}

QCoro::Task<> KeychainCredentialStore::remove()
{
    const auto keychain = m_keychain;
    try {
        co_await keychain->remove(m_service, rawValue(m_namespace));
    } catch (const KeychainAccessError &error) {
        // A missing item is already the state the caller wants, so a removal can be repeated.
        // Other failures are reported, since the item may still be stored.
        if (error.kind() != KeychainAccessError::Kind::itemNotFound)
            throw KeychainError(KeychainError::Kind::deleteFailed, error.kind());
    }
}

} // namespace veltrana
