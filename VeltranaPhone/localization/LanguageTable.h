#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// One language's texts by key. Built once and never changed, so any thread may read it.
class LanguageTable
{
public:
    LanguageTable() = default;
    explicit LanguageTable(QHash<QString, QString> texts) : m_texts(std::move(texts)) {}

    [[nodiscard]] std::optional<QString> text(const QString &key) const;
    [[nodiscard]] bool contains(const QString &key) const { return m_texts.contains(key); }
    [[nodiscard]] qsizetype size() const { return m_texts.size(); }
    [[nodiscard]] QStringList keys() const;

private:
    QHash<QString, QString> m_texts;
};

// A table file is one flat JSON object, key → text. Throws JSONDecodeError for malformed JSON,
// another top-level type, or a value that is not a text (its path is the key); `source` names
// the file in the message.
[[nodiscard]] LanguageTable parseLanguageTable(const QByteArray &json, const QString &source);

// The table compiled into the program under `fileName` ("de.json"). A missing or damaged file
// is a build fault that must not take the interface down: it is logged and reads as an empty
// table, so every lookup falls through to English and then to the key.
[[nodiscard]] LanguageTable loadBundledLanguageTable(const QString &fileName);

// Where the bundled tables live among the program's resources, with a trailing "/".
[[nodiscard]] QString bundledLanguageTableDirectory();

} // namespace veltrana
