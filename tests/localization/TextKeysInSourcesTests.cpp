#include "VeltranaPhone/localization/LanguageTable.h"
#include "VeltranaPhone/localization/LocalizationRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace veltrana {
namespace {

struct SourceFile
{
    QString path; // relative to the source tree
    QString text;
};

QList<SourceFile> sources(const QStringList &folders, const QStringList &patterns)
{
    const QDir root(QStringLiteral(VELTRANA_SOURCE_DIR));
    QList<SourceFile> found;
    for (const QString &folder : folders) {
        QDirIterator it(root.filePath(folder), patterns, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                found.append({root.relativeFilePath(file.fileName()), QString::fromUtf8(file.readAll())});
        }
    }
    return found;
}

int lineOf(const QString &text, qsizetype offset)
{
    return int(text.left(offset).count(u'\n')) + 1;
}

// A key the code looks up that the English table lacks shows the key itself, in every language.
TEST(TextKeysInSources, EveryKeyLookedUpIsInTheEnglishTable)
{
    QFile englishFile(bundledLanguageTableDirectory() + QStringLiteral("en.json"));
    ASSERT_TRUE(englishFile.open(QIODevice::ReadOnly));
    const LanguageTable english = parseLanguageTable(englishFile.readAll(), QStringLiteral("en.json"));

    // The lookups whose key is written where they are called.
    static const QRegularExpression lookups(QStringLiteral(
        R"re(Texts\.(?:get|format)\(\s*"([^"]+)"|localizedString\(\s*QStringLiteral\(\s*"([^"]+)"\s*\)\s*\)|(?:storesText|settingsText)\(\s*"([^"]+)")re"));
    const QList<SourceFile> files =
        sources({QStringLiteral("VeltranaPhone"), QStringLiteral("app")},
                {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")});
    ASSERT_FALSE(files.isEmpty()) << "no sources under " << VELTRANA_SOURCE_DIR;
    int looked = 0;
    for (const SourceFile &file : files) {
        for (auto match = lookups.globalMatch(file.text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            const QString key = !found.captured(1).isEmpty()   ? found.captured(1)
                                : !found.captured(2).isEmpty() ? found.captured(2)
                                                               : found.captured(3);
            ++looked;
            EXPECT_TRUE(english.contains(key)) << file.path.toStdString() << ':' << lineOf(file.text, found.capturedStart())
                                               << " looks up \"" << key.toStdString() << "\", which en.json lacks";
        }
    }
    EXPECT_GT(looked, 100) << "the patterns no longer find the lookups";
}

// A text a screen gives as a literal stays English in Arabic. Every screen, its controller editor
// and the stream's bars show looked-up texts only; what may stay literal in a visible binding are
// names the code compares or draws (states, identifiers, icon ligatures such as "timer_off", "RTX")
// and the keys handed to the lookup.
TEST(TextKeysInSources, TheScreensGiveNoVisibleTextAsALiteral)
{
    static const QRegularExpression ignored(QStringLiteral(R"re(//[^\n]*|Texts\.(?:get|format)\(\s*"[^"]*")re"));
    static const QRegularExpression binding(QStringLiteral(
        R"re(\b(?:text|title|emptyText|placeholderText|label|subtitle|message|description|footer|badge|Accessible\.name|Accessible\.description)\s*:([^\n;{}]*))re"));
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    static const QRegularExpression words(QStringLiteral("[A-Za-z]{2,}"));
    static const QRegularExpression name(QStringLiteral(R"re(^(?:[a-z][A-Za-z0-9_.\-]*|[A-Z0-9]+)$)re"));
    const QList<SourceFile> files =
        sources({QStringLiteral("VeltranaPhone/ui"), QStringLiteral("VeltranaPhone/VirtualControllerUI"),
                 QStringLiteral("app")},
                {QStringLiteral("*.qml")});
    ASSERT_FALSE(files.isEmpty()) << "no QML under " << VELTRANA_SOURCE_DIR;
    for (const SourceFile &file : files) {
        // Comments and lookups are blanked, not removed, so that line numbers stay right.
        QString code = file.text;
        for (auto match = ignored.globalMatch(file.text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            code.replace(found.capturedStart(), found.capturedLength(), QString(found.capturedLength(), u' '));
        }
        for (auto match = binding.globalMatch(code); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            for (auto inner = literal.globalMatch(found.captured(1)); inner.hasNext();) {
                const QString text = inner.next().captured(1);
                if (!words.match(text).hasMatch() || name.match(text).hasMatch())
                    continue;
                ADD_FAILURE() << file.path.toStdString() << ':' << lineOf(code, found.capturedStart()) << " shows \""
                              << text.toStdString() << "\" without looking it up";
            }
        }
    }
}

} // namespace
} // namespace veltrana
