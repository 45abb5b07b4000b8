#pragma once

#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Turns the membership service's reply into the shared membership record.
namespace veltrana::mes {

// The reply is either a list whose first element is the membership or the membership object
// itself. Throws JSONDecodeError when neither decodes (a resolution without its three figures
// fails the whole reply).
[[nodiscard]] SubscriptionInfo makeSubscriptionInfo(const QByteArray &body);

// The storage add-on's kind, status, sizes and metro region.
[[nodiscard]] GFNCloudStorage makeCloudStorage(const QJsonObject &addon, const QString &path);

// The "textValue" of the first attribute whose "key" is exactly `name`.
[[nodiscard]] std::optional<QString> storageAttributeText(const QJsonArray &attributes, const QString &name,
                                                          const QString &path);
// The same text as a decimal integer of 0 or more ("+12" allowed); anything else is absent.
[[nodiscard]] std::optional<qint64> storageAttributeInt(const QJsonArray &attributes, const QString &name,
                                                        const QString &path);

} // namespace veltrana::mes
