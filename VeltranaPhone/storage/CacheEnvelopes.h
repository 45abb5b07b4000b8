#pragma once

#include "VeltranaPhone/storage/GameMetadataCacheEntry.h"
#include "VeltranaPhone/storage/StoredRecordChecks.h"

#include <QByteArray>
#include <QJsonArray>

#include <optional>

// The JSON forms of the three cache files. Writers give compact JSON (nullopt when a value cannot
// be expressed); readers give nullopt for anything but a file of the requested kind, version,
// locale, network or account.
namespace veltrana::cacheenvelopes {

// The catalog is shared by every account on the device, so it never carries ownership.
[[nodiscard]] QJsonArray withoutAccountFlags(const QJsonArray &games);
[[nodiscard]] bool hasAccountFlags(const QJsonArray &games);

[[nodiscard]] std::optional<QByteArray> writeCatalog(const QJsonArray &games, const QString &localeCode,
                                                     const std::optional<QString> &vpcId);
// Also nullopt for an empty list or one that carries ownership.
[[nodiscard]] std::optional<QJsonArray> readCatalog(const QByteArray &bytes, const QString &localeCode,
                                                    const std::optional<QString> &vpcId,
                                                    const StoredRecordChecks::Check &gameCheck);

[[nodiscard]] std::optional<QByteArray> writeLibrary(const QJsonArray &games, const QString &accountScope);
[[nodiscard]] std::optional<QJsonArray> readLibrary(const QByteArray &bytes, const QString &accountScope,
                                                    const StoredRecordChecks::Check &gameCheck);

[[nodiscard]] std::optional<QByteArray> writeMetadata(const GameMetadataEntries &entries, const QString &localeCode,
                                                      const QString &vpcId);
[[nodiscard]] std::optional<GameMetadataEntries> readMetadata(const QByteArray &bytes, const QString &localeCode,
                                                              const QString &vpcId);

} // namespace veltrana::cacheenvelopes
