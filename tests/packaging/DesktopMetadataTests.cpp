/*
 * Checks the desktop entry and the metainfo file against the JSON language tables, the build's
 * constants and the running application. Small parsers turn both files into maps, and
 * localizedValue() looks texts up as a desktop would, so the tests compare what a user sees and
 * not raw lines. The first tests read the files named by the build's macros; the MetadataWriter
 * tests run the CMake script on tables in a temporary folder and read its output through the same
 * parsers. The last test needs a live QGuiApplication whose identity is already set, since it only
 * reads it.
 */
#include "VeltranaPhone/localization/PhoneStringOverride.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Entry = QMap<QString, QString>;

// The [Desktop Entry] group's keys, with the escapes of the format undone.
Entry parseDesktopEntry(const QString &text)
{
    Entry entry;
    bool inGroup = false;
    for (const QString &line : text.split(u'\n')) {
        // A header switches the group on or off, so keys of other groups cannot overwrite the main
        // ones. A localized key such as Comment[de] starts with its name and is not taken for a
        // header.
        if (line.startsWith(u'['))
            inGroup = line == QLatin1String("[Desktop Entry]");
        // Only the first equals sign separates key from value, so Exec=app --x=1 keeps --x=1
        // whole. Blank lines have none and are skipped below.
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals < 0 || line.startsWith(u'#'))
            continue;
        QString value;
        const QString escaped = line.mid(equals + 1);
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            // A backslash takes the next character with it, and the scan goes on behind the pair.
            // That keeps \\n (a backslash and an n) apart from \n (a line break). A backslash at
            // the very end has no partner and is kept as it stands.
            if (escaped[i] == u'\\' && i + 1 < escaped.size()) {
                const QChar next = escaped[++i];
                value += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next == u'r' ? QChar(u'\r') : next;
            } else {
                value += escaped[i];
            }
        }
        // A key given twice keeps its last value. Nothing is trimmed, so spaces around the equals
        // sign would become part of key and value.
        entry.insert(line.left(equals), value);
    }
    return entry;
}

// An unreadable file gives an empty map, so to the caller it looks like an entry in which every
// key is missing.
Entry readDesktopEntry(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? parseDesktopEntry(QString::fromUtf8(file.readAll())) : Entry();
}

// The value a desktop shows a user of `posixLocale` (lang_COUNTRY.ENCODING@MODIFIER), as the
// desktop entry format says: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, none.
QString localizedValue(const Entry &entry, const QString &key, QString posixLocale)
{
    QString modifier;
    // The modifier stands last, so it is cut first: sr_RS.UTF-8@latin gives @latin, then sr_RS.
    // Cutting at the dot first would lose it together with the encoding. It keeps its @ and can be
    // appended as it is.
    if (const qsizetype at = posixLocale.indexOf(u'@'); at >= 0) {
        modifier = posixLocale.mid(at);
        posixLocale.truncate(at);
    }
    if (const qsizetype dot = posixLocale.indexOf(u'.'); dot >= 0)
        posixLocale.truncate(dot);
    const QString language = posixLocale.section(u'_', 0, 0);
    // Most specific first: sr_RS with @latin tries sr_RS@latin, sr_RS, sr@latin, sr, while a plain
    // eo tries only eo.
    QStringList tried;
    if (posixLocale.contains(u'_')) {
        if (!modifier.isEmpty())
            tried << posixLocale + modifier;
        tried << posixLocale;
    }
    if (!modifier.isEmpty())
        tried << language + modifier;
    tried << language;
    for (const QString &locale : tried) {
        // A key that exists ends the search even if its text is empty, which a test on the value
        // alone could not tell from an absent key.
        if (const auto found = entry.constFind(key + u'[' + locale + u']'); found != entry.cend())
            return *found;
    }
    return entry.value(key);
}

struct Metainfo
{
    // Each stays empty when its element is absent, so comparing it with a non-empty constant
    // fails. newestRelease comes from the first release element that has a version, so the file
    // must list the newest one first.
    QString id, name, launchable, binary, newestRelease;
    QMap<QString, QString> summaries; // by xml:lang, "" for the untranslated one
    QStringList screenshotImages;
};

// Makes one pass over the XML. A file that cannot be opened gives an empty result without a test
// failure of its own; the callers' comparisons have to catch it.
Metainfo readMetainfo(const QString &path)
{
    QFile file(path);
    Metainfo info;
    if (!file.open(QIODevice::ReadOnly))
        return info;
    QXmlStreamReader xml(&file);
    // Names of the elements around the reader, outermost first. The parent decides what a tag
    // means: a name counts only directly under component, not inside some nested element.
    QStringList open;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement())
            open.removeLast();
        if (!xml.isStartElement())
            continue;
        // Taken before the element itself is pushed, otherwise each element would be its own
        // parent.
        const QString parent = open.isEmpty() ? QString() : open.last();
        const QString name = xml.name().toString();
        open << name;
        // An element without the attribute gives an empty string, which becomes the key of the
        // untranslated summary.
        const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
        if (parent == QLatin1String("component") && name == QLatin1String("id"))
            info.id = xml.readElementText();
        else if (parent == QLatin1String("component") && name == QLatin1String("name") && lang.isEmpty())
            info.name = xml.readElementText();
        else if (parent == QLatin1String("component") && name == QLatin1String("summary"))
            info.summaries.insert(lang, xml.readElementText());
        else if (name == QLatin1String("launchable"))
            info.launchable = xml.readElementText();
        else if (parent == QLatin1String("provides") && name == QLatin1String("binary"))
            info.binary = xml.readElementText();
        else if (name == QLatin1String("release") && info.newestRelease.isEmpty())
            info.newestRelease = xml.attributes().value(QStringLiteral("version")).toString();
        else if (parent == QLatin1String("screenshot") && name == QLatin1String("image"))
            info.screenshotImages << xml.readElementText();
        else
            continue;
        // A release had just its attribute read, so the reader still stands on its start tag and
        // the loop pops it at its end. Popping it here as well would unbalance the stack.
        if (xml.isEndElement())
            open.removeLast(); // readElementText() consumed the end
    }
    // Broken XML ends the loop just as the end of the file does, so the error has to be reported
    // here. The caller still gets what was read until then.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return info;
}

// A missing file, broken JSON, an absent key and a value that is not text all give the same empty
// string, which callers read as "no tagline".
QString tagline(const QString &table)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("app_tagline")).toString();
}

QFileInfoList languageTables()
{
    return QDir(QStringLiteral(VELTRANA_TABLES_DIR)).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

// The locale a user of the table's language typically runs under: a table tagged by language
// alone (de) serves de_DE, a script (zh-Hans) its usual region (zh_CN).
QString userLocale(const QString &tag)
{
    return QLocale(tag).name() + QStringLiteral(".UTF-8");
}

TEST(DesktopEntry, ShowsEveryLanguageTablesTaglineToThatLanguagesUsers)
{
    const Entry entry = readDesktopEntry(QStringLiteral(VELTRANA_DESKTOP_ENTRY));
    ASSERT_FALSE(entry.isEmpty());
    const QFileInfoList tables = languageTables();
    // An empty or wrong folder would let the loop below pass without checking anything.
    ASSERT_GE(tables.size(), 34);
    for (const QFileInfo &table : tables) {
        // The file name is the language tag: zh-Hans.json gives zh-Hans, which is then looked up
        // as zh_CN.UTF-8.
        const QString tag = table.completeBaseName();
        const QString expected = tagline(table.filePath());
        // Without this, a table that cannot be read and an entry without a comment would both be
        // empty and compare equal.
        ASSERT_FALSE(expected.isEmpty()) << tag.toStdString();
        EXPECT_EQ(localizedValue(entry, QStringLiteral("Comment"), userLocale(tag)), expected)
            << tag.toStdString() << " as " << userLocale(tag).toStdString();
    }
    // Both Portuguese tables reach their own users, and a language without a table falls back
    // to English.
    EXPECT_NE(localizedValue(entry, QStringLiteral("Comment"), QStringLiteral("pt_PT.UTF-8")),
              localizedValue(entry, QStringLiteral("Comment"), QStringLiteral("pt_BR.UTF-8")));
    EXPECT_EQ(localizedValue(entry, QStringLiteral("Comment"), QStringLiteral("eo.UTF-8")),
              tagline(QStringLiteral(VELTRANA_TABLES_DIR "/en.json")));
}

TEST(DesktopEntry, NamesTheAppAsItsWindowDoes)
{
    const Entry entry = readDesktopEntry(QStringLiteral(VELTRANA_DESKTOP_ENTRY));
    EXPECT_EQ(entry.value(QStringLiteral("Name")), applicationDisplayName());
    // The Japanese override has to equal the plain Name, so translating the app's name there would
    // fail here.
    EXPECT_EQ(entry.value(QStringLiteral("Name")), phoneStringOverride(QStringLiteral("app_name"), QStringLiteral("ja-JP")));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), QStringLiteral(VELTRANA_APP_ID));
}

TEST(Metainfo, AgreesWithTheDesktopEntryAndTheBuild)
{
    const Entry entry = readDesktopEntry(QStringLiteral(VELTRANA_DESKTOP_ENTRY));
    const Metainfo info = readMetainfo(QStringLiteral(VELTRANA_METAINFO));
    EXPECT_EQ(info.id, QStringLiteral(VELTRANA_APP_ID));
    EXPECT_EQ(info.launchable, QStringLiteral(VELTRANA_APP_ID ".desktop"));
    EXPECT_EQ(info.name, entry.value(QStringLiteral("Name")));
    EXPECT_EQ(info.binary, QStringLiteral("veltrana"));
    // A release entry is due with every version the build gives itself.
    EXPECT_EQ(info.newestRelease, QStringLiteral(VELTRANA_VERSION));

    // The same tagline in the same languages as the menu's comment.
    ASSERT_EQ(info.summaries.size(), languageTables().size());
    // The key is built straight from xml:lang, so both files must spell a language alike: pt_BR
    // looks up Comment[pt_BR]. A summary text without a counterpart is compared with an empty
    // string and fails.
    for (auto it = info.summaries.cbegin(); it != info.summaries.cend(); ++it) {
        const QString key = it.key().isEmpty() ? QStringLiteral("Comment") : QStringLiteral("Comment[%1]").arg(it.key());
        EXPECT_EQ(it.value(), entry.value(key)) << key.toStdString();
    }

    for (const QString &image : info.screenshotImages) {
        EXPECT_TRUE(image.startsWith(QStringLiteral("https://"))) << image.toStdString();
        // Only the last part of the address is used, so the local file must carry the published
        // name: one ending in /shots/main.png is looked for as main.png. QImage is null for a
        // missing file and for one it cannot decode.
        const QString file = QStringLiteral(VELTRANA_SCREENSHOTS_DIR "/") + image.section(u'/', -1);
        EXPECT_FALSE(QImage(file).isNull()) << file.toStdString() << " is what the page publishes";
    }
}

// The writer of both files, over tables made to break them.
class MetadataWriter : public ::testing::Test
{
protected:
    // GoogleTest builds the fixture anew for each test, so every run starts with an empty tables
    // folder and no table leaks from one test into the next.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkdir(QStringLiteral("tables"));
        writeFile(QStringLiteral("values.cmake"),
                  "set(VELTRANA_APP_ID test.app)\nset(VELTRANA_DISPLAY_NAME Name)\nset(VELTRANA_WM_CLASS Class)\n"
                  "set(VELTRANA_HOMEPAGE_URL https://example.invalid)\nset(VELTRANA_SCREENSHOTS \"\")\n");
    }

    // The local QFile closes when it goes out of scope, which puts the content on disk before
    // CMake reads it. A failed ASSERT leaves this helper only, not the calling test.
    void writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    void writeTable(const QString &tag, const QJsonObject &table)
    {
        writeFile(QStringLiteral("tables/%1.json").arg(tag), QJsonDocument(table).toJson());
    }

    // Runs the writer on `templateFile` and gives the file it wrote, or its errors when it failed.
    std::pair<bool, QString> write(const QString &templateFile)
    {
        // Dropping three characters removes the ".in", so x.desktop.in is written as
        // out-x.desktop. A template name must therefore end that way.
        const QString output = m_dir.filePath(QStringLiteral("out-") + QFileInfo(templateFile).fileName().chopped(3));
        QProcess cmake;
        // The definitions have to stand before -P, or CMake would run the script without them.
        cmake.start(QStringLiteral(VELTRANA_CMAKE_COMMAND),
                    {QStringLiteral("-DTABLES=") + m_dir.filePath(QStringLiteral("tables")),
                     QStringLiteral("-DVARIABLES=") + m_dir.filePath(QStringLiteral("values.cmake")),
                     QStringLiteral("-DIN=") + templateFile, QStringLiteral("-DOUT=") + output, QStringLiteral("-P"),
                     QStringLiteral(VELTRANA_PACKAGING_DIR "/GenerateDesktopMetadata.cmake")});
        if (!cmake.waitForFinished(30000) || cmake.exitCode() != 0)
            return {false, QString::fromUtf8(cmake.readAllStandardError())};
        // An exit code of zero without a file still counts as failure; the text is then the path
        // that was expected, not an error message.
        return {QFile::exists(output), output};
    }

    QTemporaryDir m_dir;
};

const QString desktopTemplate = QStringLiteral(VELTRANA_PACKAGING_DIR "/" VELTRANA_APP_ID ".desktop.in");
const QString metainfoTemplate = QStringLiteral(VELTRANA_PACKAGING_DIR "/" VELTRANA_APP_ID ".metainfo.xml.in");

TEST_F(MetadataWriter, KeepsEachTextOnItsOwnLineAndSkipsTablesWithout)
{
    writeTable(QStringLiteral("en"), {{QStringLiteral("app_tagline"), QStringLiteral("Play & <win>")}});
    // The semicolon separates list items in CMake, and a line break separates keys in a desktop
    // entry. Written raw, this text would end the comment after "zwei" and add a StartupWMClass=x
    // line of its own.
    writeTable(QStringLiteral("de"), {{QStringLiteral("app_tagline"), QStringLiteral("eins; zwei\nStartupWMClass=x")}});
    writeTable(QStringLiteral("fr"), {{QStringLiteral("other"), QStringLiteral("x")}});
    // A number is no tagline: this table must be skipped like the one without the key, not written
    // out as 7.
    writeTable(QStringLiteral("it"), {{QStringLiteral("app_tagline"), 7}});

    const auto [wroteDesktop, desktop] = write(desktopTemplate);
    ASSERT_TRUE(wroteDesktop) << desktop.toStdString();
    const Entry entry = readDesktopEntry(desktop);
    EXPECT_EQ(entry.value(QStringLiteral("Comment")), QStringLiteral("Play & <win>"));
    EXPECT_EQ(entry.value(QStringLiteral("Comment[de]")), QStringLiteral("eins; zwei\nStartupWMClass=x"));
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QStringLiteral("Class"));
    EXPECT_FALSE(entry.contains(QStringLiteral("Comment[fr]")));
    EXPECT_FALSE(entry.contains(QStringLiteral("Comment[it]")));

    const auto [wroteMetainfo, metainfo] = write(metainfoTemplate);
    ASSERT_TRUE(wroteMetainfo) << metainfo.toStdString();
    const QMap<QString, QString> summaries = readMetainfo(metainfo).summaries;
    EXPECT_EQ(summaries.value(QString()), QStringLiteral("Play & <win>"));
    EXPECT_EQ(summaries.value(QStringLiteral("de")), QStringLiteral("eins; zwei\nStartupWMClass=x"));
    // English under the empty language, and German; fr and it add nothing.
    EXPECT_EQ(summaries.size(), 2);
}

TEST_F(MetadataWriter, RefusesTablesWithoutAnEnglishTagline)
{
    writeTable(QStringLiteral("en"), {{QStringLiteral("other"), QStringLiteral("x")}});
    writeTable(QStringLiteral("de"), {{QStringLiteral("app_tagline"), QStringLiteral("Spielen")}});
    const auto [wrote, errors] = write(desktopTemplate);
    EXPECT_FALSE(wrote);
    // The message must name the key, so a run that failed for another reason, such as CMake not
    // starting, does not pass.
    EXPECT_TRUE(errors.contains(QStringLiteral("app_tagline"))) << errors.toStdString();
}

TEST(DesktopIdentity, GivesTheApplicationItsEntryAndIcon)
{
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral(VELTRANA_APP_ID));
    const QIcon icon = QGuiApplication::windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 32, 48, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    // Drawn, not an empty file: the small size still holds the opaque tile and the cloud on it.
    const QImage small = icon.pixmap(QSize(16, 16)).toImage();
    // The pixels below are read by fixed coordinates, so a pixmap scaled for a dense screen would
    // put them in the wrong place.
    ASSERT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(small.pixel(8, 8)), 255);
    // The centre is compared with a point near the top of the same column, so a tile filled with
    // one colour fails.
    EXPECT_NE(small.pixel(8, 8), small.pixel(8, 2));
}

} // namespace
} // namespace veltrana
