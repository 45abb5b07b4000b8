/*
 * Turns game lists and metadata entries into versioned JSON envelopes and back. Each writer stores
 * a schema version and the scope the data belongs to, and the matching reader compares both before
 * it looks at the payload. Reading is all or nothing: one bad game or entry makes the result
 * nullopt, so a caller never gets a partial list. Catalogs get one more rule on both sides, as
 * ownership flags are cleared on writing and a file with a set flag is refused on reading.
 */
#include "VeltranaPhone/storage/CacheEnvelopes.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"

namespace veltrana::cacheenvelopes {

namespace {

constexpr qint64 catalogSchemaVersion = 3;
constexpr qint64 librarySchemaVersion = 2;
constexpr qint64 metadataSchemaVersion = 1;

const QString schemaVersionKey = QStringLiteral("schemaVersion");
const QString localeCodeKey = QStringLiteral("localeCode");
const QString vpcIdKey = QStringLiteral("vpcId");
const QString gamesKey = QStringLiteral("games");

// Accepts only a JSON object whose version is a number equal to the expected one. With 3 expected,
// a stored 2, the string "3" and a missing key all give nullopt, so raising a version constant
// makes files written under the old one unreadable.
std::optional<QJsonObject> parseEnvelope(const QByteArray &bytes, qint64 schemaVersion)
{
    const auto document = json::tryParseDocument(bytes);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonObject envelope = document->object();
    const QJsonValue version = envelope.value(schemaVersionKey);
    if (!version.isDouble() || version.toDouble() != static_cast<double>(schemaVersion))
        return std::nullopt;
    return envelope;
}

// An empty array passes, since no game fails the check; readCatalog refuses it afterwards, while
// readLibrary lets it through.
std::optional<QJsonArray> checkedGames(const QJsonObject &envelope, const StoredRecordChecks::Check &gameCheck)
{
    const QJsonValue games = envelope.value(gamesKey);
    if (!games.isArray())
        return std::nullopt;
    const QJsonArray array = games.toArray();
    for (const QJsonValue &game : array) {
        if (!game.isObject() || !gameCheck(game.toObject()))
            return std::nullopt;
    }
    return array;
}

// A missing key or a value that is not a boolean counts as not set.
bool isFlagSet(const QJsonObject &object, const QString &key)
{
    return object.value(key).toBool(false);
}

} // namespace

// Works on copies and adds the keys where they are missing: a game holding only a title comes out
// with isInLibrary false and an empty variants array.
QJsonArray withoutAccountFlags(const QJsonArray &games)
{
    QJsonArray cleared;
    for (const QJsonValue &value : games) {
        QJsonObject game = value.toObject();
        game.insert(QStringLiteral("isInLibrary"), false);
        QJsonArray variants;
        for (const QJsonValue &variantValue : game.value(QStringLiteral("variants")).toArray()) {
            QJsonObject variant = variantValue.toObject();
            variant.insert(QStringLiteral("isOwned"), false);
            variants.append(variant);
        }
        // The variants were changed in a separate array, so they have to be put back into the
        // game.
        game.insert(QStringLiteral("variants"), variants);
        cleared.append(game);
    }
    return cleared;
}

// Looks for a flag that is true, not for the key itself, so the output of withoutAccountFlags
// always gives false here.
bool hasAccountFlags(const QJsonArray &games)
{
    for (const QJsonValue &value : games) {
        const QJsonObject game = value.toObject();
        if (isFlagSet(game, QStringLiteral("isInLibrary")))
            return true;
        for (const QJsonValue &variant : game.value(QStringLiteral("variants")).toArray()) {
            if (isFlagSet(variant.toObject(), QStringLiteral("isOwned")))
                return true;
        }
    }
    return false;
}

std::optional<QByteArray> writeCatalog(const QJsonArray &games, const QString &localeCode,
                                       const std::optional<QString> &vpcId)
{
    json::OrderedJsonObject envelope{{schemaVersionKey, catalogSchemaVersion}, {localeCodeKey, localeCode}};
    // Without a network the key is left out rather than written as null, which is the form
    // readCatalog expects.
    if (vpcId)
        envelope.insert(vpcIdKey, *vpcId);
    envelope.insert(gamesKey, withoutAccountFlags(games));
    return json::writeOrderedJson(envelope);
}

std::optional<QJsonArray> readCatalog(const QByteArray &bytes, const QString &localeCode,
                                      const std::optional<QString> &vpcId, const StoredRecordChecks::Check &gameCheck)
{
    const auto envelope = parseEnvelope(bytes, catalogSchemaVersion);
    if (!envelope || envelope->value(localeCodeKey) != QJsonValue(localeCode))
        return std::nullopt;
    const QJsonValue storedVpcId = envelope->value(vpcIdKey);
    // A request without a network matches only a file that lacks the key. A stored "A" fails
    // against a request for "B" or for none, and a stored null matches neither.
    const bool vpcMatches = vpcId ? storedVpcId == QJsonValue(*vpcId) : storedVpcId.isUndefined();
    if (!vpcMatches)
        return std::nullopt;
    auto games = checkedGames(*envelope, gameCheck);
    if (!games || games->isEmpty() || hasAccountFlags(*games))
        return std::nullopt;
    return games;
}

std::optional<QByteArray> writeLibrary(const QJsonArray &games, const QString &accountScope)
{
    return json::writeOrderedJson(json::OrderedJsonObject{
        {schemaVersionKey, librarySchemaVersion}, {QStringLiteral("accountScope"), accountScope}, {gamesKey, games}});
}

std::optional<QJsonArray> readLibrary(const QByteArray &bytes, const QString &accountScope,
                                      const StoredRecordChecks::Check &gameCheck)
{
    const auto envelope = parseEnvelope(bytes, librarySchemaVersion);
    if (!envelope || envelope->value(QStringLiteral("accountScope")) != QJsonValue(accountScope))
        return std::nullopt;
    // An empty library is a valid answer, unlike an empty catalog.
    return checkedGames(*envelope, gameCheck);
}

std::optional<QByteArray> writeMetadata(const GameMetadataEntries &entries, const QString &localeCode,
                                        const QString &vpcId)
{
    QJsonObject encoded;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const auto entry = it.value().toJson();
        // One entry that cannot be encoded fails the whole write instead of being dropped
        // silently.
        if (!entry)
            return std::nullopt;
        encoded.insert(it.key(), *entry);
    }
    return json::writeOrderedJson(json::OrderedJsonObject{{schemaVersionKey, metadataSchemaVersion},
                                                          {localeCodeKey, localeCode},
                                                          {vpcIdKey, vpcId},
                                                          {QStringLiteral("entries"), encoded}});
}

std::optional<GameMetadataEntries> readMetadata(const QByteArray &bytes, const QString &localeCode,
                                                const QString &vpcId)
{
    const auto envelope = parseEnvelope(bytes, metadataSchemaVersion);
    // A missing key yields an undefined value, which equals no string, so both scope fields must
    // be present.
    if (!envelope || envelope->value(localeCodeKey) != QJsonValue(localeCode)
        || envelope->value(vpcIdKey) != QJsonValue(vpcId))
        return std::nullopt;
    const QJsonValue entriesValue = envelope->value(QStringLiteral("entries"));
    if (!entriesValue.isObject())
        return std::nullopt;
    const QJsonObject stored = entriesValue.toObject();
    GameMetadataEntries entries;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto entry = GameMetadataCacheEntry::fromJson(it.value());
        if (!entry)
            return std::nullopt;
        entries.insert(it.key(), std::move(*entry));
    }
    return entries;
}

} // namespace veltrana::cacheenvelopes
