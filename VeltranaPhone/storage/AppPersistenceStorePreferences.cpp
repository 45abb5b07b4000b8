// The store's preferences: small values, account-scoped caches, the service selection, the Xbox
// settings and catalog activity, and the games snapshot that hands them to the games view model.
#include "VeltranaPhone/storage/AppPersistenceStore.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/CacheEnvelopes.h"
#include "VeltranaPhone/storage/CacheFileNames.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <QPointer>

namespace veltrana {

namespace {

// All or nothing: one element that is not a text rejects the whole list, so ["a", 1] gives no list
// instead of a shortened one.
std::optional<QStringList> textList(const std::optional<QJsonValue> &value)
{
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue &element : value->toArray()) {
        if (!element.isString())
            return std::nullopt;
        texts << element.toString();
    }
    return texts;
}

// Same rule as textList: a single value that is not a text rejects the whole map.
std::optional<QMap<QString, QString>> textMap(const std::optional<QJsonValue> &value)
{
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

} // namespace

// Example: the stored bytes 3 are parsed as [3] and give the number 3. Empty bytes become [] and
// 1,2 becomes [1,2]; neither has exactly one element, so both count as nothing stored.
std::optional<QJsonValue> AppPersistenceStore::readJson(const QString &key) const
{
    const auto bytes = m_preferences->bytes(key);
    if (!bytes)
        return std::nullopt;
    // Values may be bare texts or numbers, which a JSON document cannot be at the top level;
    // reading them as the one element of an array takes both forms.
    const auto document = json::tryParseDocument('[' + *bytes + ']');
    if (!document || !document->isArray() || document->array().size() != 1)
        return std::nullopt;
    return document->array().first();
}

// The check runs on the parsed object before it is handed out, so a caller gets either a record
// that passed or nothing.
std::optional<QJsonObject> AppPersistenceStore::readObject(const QString &key,
                                                           const StoredRecordChecks::Check &check) const
{
    const auto value = readJson(key);
    if (!value || !value->isObject() || !check(value->toObject()))
        return std::nullopt;
    return value->toObject();
}

// Reads back what saveScopedValue wrote. A value saved for scope A and asked for with scope B
// gives nothing, and the stored value stays where it is.
std::optional<QJsonValue> AppPersistenceStore::readScoped(const QString &key, const std::optional<QString> &scope) const
{
    if (!isValidAccountScope(scope))
        return std::nullopt;
    const auto envelope = readJson(key);
    if (!envelope || !envelope->isObject())
        return std::nullopt;
    const QJsonObject object = envelope->toObject();
    // A missing scope compares as undefined and so never equals the text. The value needs its own
    // test, because a stored null is a legitimate value and differs from an absent one.
    if (object.value(QStringLiteral("accountScope")) != QJsonValue(*scope) || !object.contains(QStringLiteral("value")))
        return std::nullopt;
    return object.value(QStringLiteral("value"));
}

// A value that cannot be encoded is skipped, so the key keeps what it held before.
void AppPersistenceStore::save(QJsonValue value, QString key)
{
    if (const auto bytes = json::writeJson(value))
        m_preferences->setBytes(key, *bytes);
}

void AppPersistenceStore::saveLastSession(std::optional<QJsonObject> record)
{
    if (!record)
        m_preferences->remove(preferencekeys::lastSession);
    else
        save(*record, preferencekeys::lastSession);
}

// Each key has one slot for all accounts, so saving for one account replaces the value of another.
// Without a valid scope the slot is emptied, whichever account it belonged to.
void AppPersistenceStore::saveScopedValue(QJsonValue value, QString key, std::optional<QString> accountScope)
{
    if (!isValidAccountScope(accountScope)) {
        m_preferences->remove(key);
        return;
    }
    const auto bytes = json::writeOrderedJson(
        json::OrderedJsonObject{{QStringLiteral("accountScope"), *accountScope}, {QStringLiteral("value"), value}});
    if (bytes)
        m_preferences->setBytes(key, *bytes);
}

// Each part is read on its own, so a damaged value costs only that field and the rest of the
// snapshot still loads. Library games, subscription and vpcId need a valid account scope; the
// other fields are filled without one.
QCoro::Task<GamesSnapshot> AppPersistenceStore::loadGamesSnapshot(std::optional<QString> accountScope)
{
    QPointer<AppPersistenceStore> self(this);
    m_preferences->remove(preferencekeys::legacyLibraryGamesV2);

    GamesSnapshot snapshot;
    // The set drops order and duplicates, which do not matter for favorites; the recently played
    // list below stays a list and keeps its order.
    if (const auto favorites = textList(readJson(preferencekeys::favoriteIds)))
        snapshot.favoriteIds = QSet<QString>(favorites->begin(), favorites->end());
    snapshot.preferredStoreIds = textMap(readJson(preferencekeys::preferredStores)).value_or(QMap<QString, QString>());
    snapshot.recentlyPlayedIds = textList(readJson(preferencekeys::recentlyPlayed)).value_or(QStringList());
    snapshot.streamSettings = readObject(preferencekeys::streamSettings, m_checks.streamSettings);
    snapshot.lastSession = readObject(preferencekeys::lastSession, m_checks.lastSession);

    if (isValidAccountScope(accountScope)) {
        co_await removeLegacyCacheFiles();
        // Checked after each wait, because the next steps call members and read preferences. The
        // caller gets an error, not a half-filled snapshot.
        if (!self)
            throw CancellationError();
        snapshot.libraryGames = co_await loadLibraryGames(*accountScope);
        if (!self)
            throw CancellationError();
    }

    // Three conditions guard this field: the scope matches, the value is an object, and the record
    // check accepts it.
    if (const auto subscription = readScoped(preferencekeys::subscription, accountScope);
        subscription && subscription->isObject() && m_checks.subscription(subscription->toObject()))
        snapshot.subscription = subscription->toObject();
    if (const auto vpcId = readScoped(preferencekeys::vpcId, accountScope); vpcId && vpcId->isString())
        snapshot.vpcId = vpcId->toString();
    snapshot.ownershipCacheGeneration = m_ownershipCacheGeneration;

    m_preferences->remove(preferencekeys::legacyMainGames);
    m_preferences->remove(preferencekeys::legacyLibraryGames);
    co_return snapshot;
}

XboxCloudStreamSettings AppPersistenceStore::loadXboxStreamSettings() const
{
    const auto stored = readObject(preferencekeys::xboxStreamSettings, m_checks.xboxStreamSettings);
    if (!stored)
        return {};
    try {
        return XboxCloudStreamSettings::fromJson(*stored);
    } catch (const Error &) {
        return {}; // a check that lets through what the decoder refuses still gives the defaults
    }
}

QCoro::Task<std::optional<CloudGamingProvider>> AppPersistenceStore::loadProviderSelection()
{
    const auto stored = m_preferences->text(preferencekeys::providerSelection);
    if (!stored)
        co_return std::nullopt;
    co_return cloudGamingProviderFromRaw(*stored);
}

// Tells whether a selection was ever saved. Saving without a provider still writes the chooser's
// marker, so this returns true afterwards.
QCoro::Task<bool> AppPersistenceStore::hasStoredProviderSelection()
{
    co_return m_preferences->allKeys().contains(preferencekeys::providerSelection);
}

QCoro::Task<> AppPersistenceStore::saveProviderSelection(std::optional<CloudGamingProvider> provider,
                                                         std::uint64_t generation)
{
    // Equal generations pass and only lower ones are dropped: after a save with 5, a late one with
    // 4 does nothing, while a second one with 5 writes again.
    if (generation < m_cloudGamingProviderGeneration)
        co_return;
    m_cloudGamingProviderGeneration = generation;
    m_preferences->setText(preferencekeys::providerSelection,
                           provider ? rawValue(*provider) : preferencekeys::serviceChooser);
}

// The lease pairs the stored activity with the generation it was read under. An invalid scope or
// an undecodable record still gives a lease, with its default snapshot.
QCoro::Task<CloudCatalogActivityLease> AppPersistenceStore::loadCatalogActivity(QString activityScope)
{
    CloudCatalogActivityLease lease;
    lease.generation = m_cloudCatalogActivityGeneration;
    if (isValidAccountScope(activityScope)) {
        // The check accepts any object because the decoder on the next step decides whether the
        // record is usable.
        const auto stored = readObject(preferencekeys::xboxCatalogActivityPrefix + activityScope,
                                       [](const QJsonObject &) { return true; });
        if (stored)
            lease.snapshot = CloudCatalogActivitySnapshot::fromJson(*stored).value_or(CloudCatalogActivitySnapshot());
    }
    co_return lease;
}

// Returns true only when the activity was handed to the preferences. Example: a lease taken at
// generation 0 is refused after an Xbox reset has raised the counter to 1, so removed activity
// does not come back. A successful save leaves the generation alone, so the same lease can save
// again.
QCoro::Task<bool> AppPersistenceStore::saveCatalogActivity(CloudCatalogActivityLease lease, QString activityScope)
{
    if (lease.generation != m_cloudCatalogActivityGeneration || !isValidAccountScope(activityScope))
        co_return false;
    const auto bytes = json::writeJson(lease.snapshot.toJson());
    if (!bytes)
        co_return false;
    m_preferences->setBytes(preferencekeys::xboxCatalogActivityPrefix + activityScope, *bytes);
    co_return true;
}

QCoro::Task<> AppPersistenceStore::removeCatalogActivity(QString activityScope)
{
    if (isValidAccountScope(activityScope))
        m_preferences->remove(preferencekeys::xboxCatalogActivityPrefix + activityScope);
    // With nothing to await, this statement is what makes the function a coroutine; without it no
    // task would be returned.
    co_return;
}

} // namespace veltrana
