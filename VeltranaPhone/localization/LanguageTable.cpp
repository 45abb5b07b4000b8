/*
 * Reads language tables from JSON and answers lookups by key. Loading opens a bundled resource and
 * hands its bytes to parseLanguageTable, which either builds a complete table or throws. The
 * loader turns a failed open or a thrown Error into a logged warning and an empty table, so its
 * callers see missing keys instead.
 */
#include "VeltranaPhone/localization/LanguageTable.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/localization/LocalizationLogging.h"

#include <QFile>
#include <QJsonObject>

namespace veltrana {

std::optional<QString> LanguageTable::text(const QString &key) const
{
    // A key stored with an empty text still counts as found; only an absent key gives nullopt.
    const auto found = m_texts.constFind(key);
    if (found == m_texts.cend())
        return std::nullopt;
    return found.value();
}

QStringList LanguageTable::keys() const
{
    QStringList keys = m_texts.keys();
    // QHash has no stable order, so sorting makes the result repeatable.
    keys.sort();
    return keys;
}

LanguageTable parseLanguageTable(const QByteArray &json, const QString &source)
{
    const QJsonObject object = json::parseObject(json, source);
    QHash<QString, QString> texts;
    // Every table carries the whole key set; reserving once keeps the build to one allocation.
    texts.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // One bad value rejects the whole table. For key "title" in "de.json" the reported path is
        // "de.json.title".
        if (!it.value().isString())
            throw JSONDecodeError(source + u'.' + it.key(), QStringLiteral("the text is not a string"));
        texts.insert(it.key(), it.value().toString());
    }
    return LanguageTable(std::move(texts));
}

QString bundledLanguageTableDirectory()
{
    return QStringLiteral(":/veltrana/localization/tables/");
}

LanguageTable loadBundledLanguageTable(const QString &fileName)
{
    QFile file(bundledLanguageTableDirectory() + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcLocalization) << "[Localization] missing language table" << fileName;
        return {};
    }
    // Only exceptions derived from Error are absorbed here; others reach the caller.
    try {
        return parseLanguageTable(file.readAll(), fileName);
    } catch (const Error &error) {
        qCWarning(lcLocalization) << "[Localization] unreadable language table:" << error.text();
        return {};
    }
}

} // namespace veltrana
