/*
 * Loads, writes and removes the two services' credentials, and clears cached data or a whole
 * service's data. Credential operations take turns from one shared line, then check that the store
 * still exists. Saves and deletions pass through checkedCredentialWrite, which compares the
 * caller's generations with the store's counters; loads skip that comparison. A reset raises those
 * counters before it waits for its own turn, so writes still in line are dropped when they get
 * theirs. Callers therefore need to read the reset generation before they prepare a session, not
 * just before they save it.
 */
#include "VeltranaPhone/storage/AppPersistenceStore.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/platform/SecretServiceKeychain.h"
#include "VeltranaPhone/platform/SettingsPreferencesStore.h"
#include "VeltranaPhone/storage/CacheFileNames.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"
#include "VeltranaPhone/storage/JSONEncodeError.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "VeltranaPhone/storage/XboxAuthError.h"
#include "VeltranaPhone/storage/XboxCredentialForm.h"

#include <QCoreApplication>
#include <QPointer>

namespace veltrana {

AppPersistenceStore::AppPersistenceStore(AppPersistenceStoreParts parts, QObject *parent)
    : QObject(parent),
      m_preferences(std::move(parts.preferences)),
      m_cacheDirectory(std::move(parts.cacheDirectory)),
      m_credentialStore(std::move(parts.credentialStore)),
      m_xboxCredentialStore(std::move(parts.xboxCredentialStore)),
      m_checks(std::move(parts.checks)),
      m_fileQueue(std::make_unique<SerialQueue>(QStringLiteral("com.brenhallow.Veltrana.persistence")))
{
}

// Operations may still be suspended at this point. They hold their own shared pointer to the
// credential store and see their QPointer turn null, so after waiting they throw or return without
// touching members.
AppPersistenceStore::~AppPersistenceStore() = default;

namespace {

// A function-local static is built on first call, so the scope can be set even before other static
// objects are ready.
QString &sharedCredentialScope()
{
    static QString scope;
    return scope;
}

} // namespace

// An existing shared store keeps the scope it was built with; a later value counts only if
// shared() has to build another one.
void AppPersistenceStore::setSharedCredentialScope(QString scope)
{
    sharedCredentialScope() = std::move(scope);
}

AppPersistenceStore &AppPersistenceStore::shared()
{
    // Owned by the application scope, so it goes before the event loop it relies on; made again
    // if asked for once the scope has ended.
    static QPointer<AppPersistenceStore> instance;
    if (instance)
        return *instance;
    instance = [] {
        auto keychain = std::make_shared<SecretServiceKeychain>();
        AppPersistenceStoreParts parts;
        parts.preferences = std::make_shared<SettingsPreferencesStore>();
        parts.cacheDirectory = FileLocations::standard().caches;
        // Both credential stores work over the same keychain object, but only this one takes the
        // scoped service name. The Xbox credential below is the same for every scope.
        parts.credentialStore = std::make_shared<KeychainCredentialStore>(
            CloudCredentialNamespace::riRodavNow, keychain,
            KeychainCredentialStore::scopedService(sharedCredentialScope()));
        parts.xboxCredentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
        return QPointer<AppPersistenceStore>(new AppPersistenceStore(std::move(parts), applicationScope()));
    }();
    return *instance;
}

std::uint64_t AppPersistenceStore::authCredentialResetGeneration() const
{
    return m_gfnCredentialResets.current();
}

std::uint64_t AppPersistenceStore::xboxAuthCredentialResetGeneration() const
{
    return m_xboxCredentialResets.current();
}

QCoro::Task<QJsonObject> AppPersistenceStore::loadAuthSession()
{
    // The store may be destroyed while this coroutine waits for its turn. The QPointer detects
    // that, and the copied shared pointer keeps the credential store alive for the load without
    // going through a member.
    QPointer<AppPersistenceStore> self(this);
    const auto store = m_credentialStore;
    const auto turn = co_await m_credentialTurns.next();
    if (!self)
        throw CancellationError();
    const QByteArray blob = co_await store->load();
    co_return json::parseObject(blob, QStringLiteral("AuthSession"));
}

// The generation checks run after the wait, because a reset or a newer write may have come in
// while this one stood in line. Example: a save carries reset generation 0, a reset moves the
// counter to 1, and the save is dropped when its turn comes. With a stored generation of 3, a
// write with 2 is dropped, while another with 3 still passes. A dropped write ends normally, so
// the caller is not told.
QCoro::Task<> AppPersistenceStore::checkedCredentialWrite(CloudCredentialNamespace credential,
                                                          std::uint64_t generation, std::uint64_t resetGeneration,
                                                          std::function<QByteArray()> prepare)
{
    QPointer<AppPersistenceStore> self(this);
    const bool gfn = credential == CloudCredentialNamespace::riRodavNow;
    const auto store = gfn ? m_credentialStore : m_xboxCredentialStore;
    const auto turn = co_await m_credentialTurns.next();
    if (!self)
        throw CancellationError();
    // These references point into the store, so they may be taken only after the check on self,
    // and they are not used after the secure-store calls below.
    const GenerationCounter &resets = gfn ? m_gfnCredentialResets : m_xboxCredentialResets;
    std::uint64_t &credentialGeneration = gfn ? m_authCredentialGeneration : m_xboxAuthCredentialGeneration;
    if (resets.current() != resetGeneration || generation < credentialGeneration)
        co_return;
    // An empty function means removal. The generation moves here too, so an older save still
    // waiting cannot bring the credential back.
    if (!prepare) {
        credentialGeneration = generation;
        co_await store->remove();
        co_return;
    }
    // Prepared before the generation moves, so a value that cannot be stored changes nothing.
    const QByteArray bytes = prepare();
    // Moved before the slow save, so it stays raised even if the secure store then fails; a retry
    // needs the same or a higher generation.
    credentialGeneration = generation;
    co_await store->save(bytes);
}

QCoro::Task<> AppPersistenceStore::saveAuthSession(json::OrderedJsonValue session, std::uint64_t generation,
                                                   std::uint64_t resetGeneration)
{
    // Named, not a temporary in the co_await: g++ 12 destroys such temporaries twice.
    std::function<QByteArray()> prepare = [session] {
        const auto bytes = json::writeOrderedJson(session);
        if (!bytes)
            throw JSONEncodeError();
        return *bytes;
    };
    // The encoder runs later, inside the turn, and only if the write is still current. A session
    // that cannot be encoded throws JSONEncodeError to the caller and leaves the stored credential
    // as it was.
    auto write = checkedCredentialWrite(CloudCredentialNamespace::riRodavNow, generation, resetGeneration,
                                        std::move(prepare));
    co_await std::move(write);
}

QCoro::Task<> AppPersistenceStore::deleteAuthSession(std::uint64_t generation, std::uint64_t resetGeneration)
{
    auto removal = checkedCredentialWrite(CloudCredentialNamespace::riRodavNow, generation, resetGeneration, nullptr);
    co_await std::move(removal);
}

QCoro::Task<QJsonObject> AppPersistenceStore::loadXboxAuthSession()
{
    QPointer<AppPersistenceStore> self(this);
    const auto store = m_xboxCredentialStore;
    const auto turn = co_await m_credentialTurns.next();
    if (!self)
        throw CancellationError();
    const QByteArray blob = co_await store->load();
    // Checked before parsing, so an oversized item is refused whichever of the two forms it holds.
    if (blob.size() > xboxcredential::maximumEncodedBytes)
        throw XboxAuthError(XboxAuthError::Kind::persistenceUnavailable);

    // Carries the parsed session out of the handler, since C++ does not allow co_await inside a
    // catch block and the replacement has to be saved.
    std::optional<QJsonObject> earlierSession;
    try {
        co_return xboxcredential::sessionFromCredential(
            json::parseObject(blob, QStringLiteral("XboxRefreshTokenCredential")));
    } catch (const JSONDecodeError &) {
        // Not the credential form: the item may still hold the earlier form, the whole session,
        // which is read once and replaced by the credential form.
        earlierSession = json::parseObject(blob, QStringLiteral("XboxAuthSession"));
    }
    const QJsonObject credential = xboxcredential::credentialFromSession(*earlierSession);
    // Still within this load's turn, so a reset that starts now waits and then removes the item
    // written here. If the save fails, the error reaches the caller and no session is returned.
    co_await store->save(xboxcredential::encodeCredential(credential));
    // Built from the reduced credential and not from the earlier session, so the first load after
    // the change of form returns the same kind of session as later ones.
    co_return xboxcredential::sessionFromCredential(credential);
}

QCoro::Task<> AppPersistenceStore::saveXboxAuthSession(QJsonObject session, std::uint64_t generation,
                                                       std::uint64_t resetGeneration)
{
    std::function<QByteArray()> prepare = [session] {
        return xboxcredential::encodeCredential(xboxcredential::credentialFromSession(session));
    };
    auto write = checkedCredentialWrite(CloudCredentialNamespace::xboxCloudGaming, generation, resetGeneration,
                                        std::move(prepare));
    co_await std::move(write);
}

QCoro::Task<> AppPersistenceStore::deleteXboxAuthSession(std::uint64_t generation, std::uint64_t resetGeneration)
{
    auto removal =
        checkedCredentialWrite(CloudCredentialNamespace::xboxCloudGaming, generation, resetGeneration, nullptr);
    co_await std::move(removal);
}

QCoro::Task<QStringList> AppPersistenceStore::clearGFNCaches(CloudGamingProvider provider)
{
    if (provider != CloudGamingProvider::riRodavNow)
        co_return QStringList();
    // Raised before the file work is queued. A snapshot prepared under generation 0 is refused
    // once this has made it 1, while file writes queued earlier finish first and are then removed
    // by the job below.
    ++m_gameMetadataCacheGeneration;
    ++m_ownershipCacheGeneration;
    for (const QString &key : preferencekeys::clearedByCacheClearing())
        m_preferences->remove(key);
    const auto files = directory();
    if (!files)
        co_return QStringList();
    auto work = [folder = *files] {
        QStringList failed;
        const auto names = folder.list();
        if (!names)
            return failed;
        // One file that cannot be removed does not stop the others; its name is reported instead.
        for (const QString &name : *names) {
            if (cachefiles::isClearedByCacheClearing(name)
                && folder.remove(name) == CacheFileDirectory::RemoveOutcome::failed)
                failed << name;
        }
        return failed;
    };
    auto queued = onFileQueue(std::move(work));
    co_return co_await std::move(queued);
}

// Counters, preferences and the signal are dealt with before the first suspension; only the
// credential removal has to wait. Cache files are left alone here, as clearGFNCaches handles
// those.
QCoro::Task<ProviderDataReset> AppPersistenceStore::resetProviderData(CloudGamingProvider provider)
{
    // Raised before anything else, so every write already waiting for its turn finds itself stale.
    std::shared_ptr<SecureCredentialStore> store;
    if (provider == CloudGamingProvider::xboxCloudGaming) {
        m_xboxCredentialResets.advance();
        // Leases handed out by loadCatalogActivity carry the old number, so saveCatalogActivity
        // refuses them from now on.
        ++m_cloudCatalogActivityGeneration;
        ++m_xboxAuthCredentialGeneration;
        store = m_xboxCredentialStore;
    } else {
        m_gfnCredentialResets.advance();
        ++m_gameMetadataCacheGeneration;
        ++m_ownershipCacheGeneration;
        ++m_authCredentialGeneration;
        store = m_credentialStore;
    }
    for (const QString &key : m_preferences->allKeys()) {
        if (preferencekeys::isRemovedByReset(provider, key))
            m_preferences->remove(key);
    }
    // Whether or not the secure store lets the item go, the user asked for the account to end.
    if (provider == CloudGamingProvider::xboxCloudGaming)
        Q_EMIT xboxAuthCredentialReset();

    QPointer<AppPersistenceStore> self(this);
    // A write that already holds the turn finishes first, and the removal then deletes what it
    // stored.
    const auto turn = co_await m_credentialTurns.next();
    if (!self)
        co_return ProviderDataReset{provider, false};
    try {
        co_await store->remove();
    } catch (const Error &) {
        co_return ProviderDataReset{provider, false};
    }
    co_return ProviderDataReset{provider, true};
}

// The connection ends when the context is destroyed. An observer whose context lives on the
// store's thread runs inside resetProviderData, before the credential is removed.
void AppPersistenceStore::observeXboxAuthCredentialReset(QObject *context, std::function<void()> observer)
{
    connect(this, &AppPersistenceStore::xboxAuthCredentialReset, context, std::move(observer));
}

// Returns a fresh value on each call, so a queued job can own its copy and need not reach back
// into the store from the worker thread.
std::optional<CacheFileDirectory> AppPersistenceStore::directory() const
{
    if (!m_cacheDirectory)
        return std::nullopt;
    return CacheFileDirectory(*m_cacheDirectory);
}

} // namespace veltrana
