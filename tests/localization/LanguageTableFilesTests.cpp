#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/localization/LanguageTable.h"
#include "VeltranaPhone/localization/LocalizationRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace veltrana {
namespace {

QByteArray bundledBytes(const QString &fileName)
{
    QFile file(bundledLanguageTableDirectory() + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every table file compiled into the program, whatever its name, so that a stray or misnamed
// file is checked too.
QStringList bundledTableFiles()
{
    return QDir(bundledLanguageTableDirectory()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

// The format placeholders of a text in order: "%@", "%d" and "%%". Any other "%" is plain text
// ("Default: 15%.").
QStringList placeholders(const QString &text)
{
    QStringList found;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        const QChar next = text[i + 1];
        if (next == u'@' || next == u'd' || next == u'%') {
            found << text.mid(i, 2);
            ++i;
        }
    }
    return found;
}

TEST(Placeholders, AreReadInOrderAndAPercentSignAloneIsText)
{
    EXPECT_EQ(placeholders(QStringLiteral("%@ %@%%")), (QStringList{"%@", "%@", "%%"}));
    EXPECT_EQ(placeholders(QStringLiteral("%d fps at %@ · %d Hz")), (QStringList{"%d", "%@", "%d"}));
    EXPECT_EQ(placeholders(QStringLiteral("Default: 15%.")), QStringList());
    EXPECT_EQ(placeholders(QStringLiteral("100%%d")), (QStringList{"%%"}));
}

TEST(LanguageTableParsing, RefusesWhatIsNotAFlatObjectOfTexts)
{
    EXPECT_EQ(parseLanguageTable(R"({"home":"Home","a":"A"})", QStringLiteral("t.json")).text(QStringLiteral("a")), u"A");
    const char *broken[] = {R"(["home"])", R"({"home":1})", R"({"home":{"text":"Home"}})", R"({"home":"Home")", ""};
    for (const char *json : broken)
        EXPECT_THROW((void)parseLanguageTable(json, QStringLiteral("t.json")), JSONDecodeError) << json;
}

TEST(LanguageTableParsing, AMissingBundledTableReadsEmpty)
{
    EXPECT_EQ(loadBundledLanguageTable(QStringLiteral("xx-missing.json")).size(), 0);
}

// A table file is one flat object with one "key": "text" pair per line, keys in ascending
// order. The order rule makes a key written twice visible: a JSON parser keeps the last one
// silently, so a forgotten old translation would otherwise hide behind a new one.
TEST(LanguageTableFiles, KeysAreSortedAndWrittenOnce)
{
    static const QRegularExpression keyLine(QStringLiteral(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*:)re"),
                                            QRegularExpression::MultilineOption);
    for (const QString &file : bundledTableFiles()) {
        const QString text = QString::fromUtf8(bundledBytes(file));
        QString previous;
        auto it = keyLine.globalMatch(text);
        while (it.hasNext()) {
            const QString key = it.next().captured(1);
            EXPECT_LT(previous, key) << file.toStdString() << ": \"" << key.toStdString()
                                     << "\" is out of order or repeated";
            previous = key;
        }
    }
}

TEST(LanguageTableFiles, EveryFileIsAKnownLanguageAndParses)
{
    const QStringList files = bundledTableFiles();
    ASSERT_TRUE(files.contains(QStringLiteral("en.json")));
    for (const QString &file : files) {
        EXPECT_TRUE(languageTableNames().contains(file.chopped(5))) << file.toStdString() << " serves no language";
        EXPECT_NO_THROW((void)parseLanguageTable(bundledBytes(file), file)) << file.toStdString();
    }
}

TEST(LanguageTableFiles, KeysAreSnakeCaseOrButtonSymbols)
{
    static const QRegularExpression snakeCase(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
    const QSet<QString> symbolKeys{QStringLiteral("menu_(≡)"), QStringLiteral("options/view_(⊟)"),
                                   QStringLiteral("start_(≡)"), QStringLiteral("options/back_(⊟)")};
    const LanguageTable english = parseLanguageTable(bundledBytes(QStringLiteral("en.json")), QStringLiteral("en.json"));
    for (const QString &key : english.keys())
        EXPECT_TRUE(snakeCase.match(key).hasMatch() || symbolKeys.contains(key)) << key.toStdString();
    for (const QString &key : symbolKeys)
        EXPECT_TRUE(english.contains(key)) << key.toStdString();
}

// This edition runs on computers and handhelds; no English text may send the user to a
// television, its remote or its settings app.
TEST(LanguageTableFiles, EnglishNamesNoTelevision)
{
    static const QRegularExpression television(QStringLiteral(R"(Apple TV|tvOS|Siri Remote|\bremote\b)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const LanguageTable english = parseLanguageTable(bundledBytes(QStringLiteral("en.json")), QStringLiteral("en.json"));
    for (const QString &key : english.keys())
        EXPECT_FALSE(television.match(*english.text(key)).hasMatch()) << key.toStdString();
}

// Nor may any table name another platform's devices, tools or system (a headset brand, a
// profiler): the texts describe what this edition does on Linux.
TEST(LanguageTableFiles, NoTableNamesAnotherPlatform)
{
    static const QRegularExpression otherPlatform(
        QStringLiteral(R"(AirPods|\bInstruments\b|\bApple\b|iPhone|iPad|macOS|tvOS|\biOS\b|Siri)"));
    for (const QString &file : bundledTableFiles()) {
        const LanguageTable table = parseLanguageTable(bundledBytes(file), file);
        for (const QString &key : table.keys())
            EXPECT_FALSE(otherPlatform.match(*table.text(key)).hasMatch()) << file.toStdString() << ": " << key.toStdString();
    }
}

// The texts that once told the user to tap, long-press or use "this phone" now speak of clicking,
// selecting, a controller's button and this device, in every language: each table is checked
// with its own language's words for a phone, a tap and a long press.
TEST(LanguageTableFiles, DesktopAndHandheldWordingNamesNoPhoneNorTouchGesture)
{
    static const char *const rewordedKeys[] = {
        "sign_in_on_this_phone", "favorites_hint", "gyro_mouse_help", "gyro_right_stick_help",
        "session_expires_in", "preferred_zone_description", "store_linking_phone_description"};
    static const std::pair<const char *, const char *> phoneWords[] = {
        {"en", R"(\bphone\b|iPhone|\btap\b|\btapping\b|long-press)"},
        {"ar", "هاتف|مطول|المس"},
        {"ca", R"(telèfon|\btoca\b|mantén premut)"},
        {"cs", "telefon|klepn|podržte"},
        {"da", "telefon|tryk længe"},
        {"de", "telefon|smartphone|tipp|gedrückt"},
        {"el", "τηλέφων|παρατεταμένα|αγγίξ"},
        {"es", R"(teléfono|\btoca\b|\btoque\b|mantén pulsado)"},
        {"fi", "puheli[mn]|napauta|pitkään"},
        {"fr", "téléphone|touchez|longuement"},
        {"he", "טלפון|הקיש|הקש|לחיצה ארוכה"},
        {"hi", "फ़ोन|फोन|टैप|देर तक"},
        {"hr", "telefon|dodirn|dugo pritisn"},
        {"hu", "telefon|koppint|hosszan"},
        {"id", "ponsel|telepon|ketuk|tekan lama"},
        {"it", R"(telefono|\btocca\b|tieni premuto)"},
        {"ja", "電話|スマートフォン|タップ|長押し"},
        {"ko", "휴대폰|전화|탭하|길게 누르"},
        {"ms", R"(telefon|\bketik\b|tekan lama)"},
        {"nb", "telefon|trykk lenge|trykk og hold"},
        {"nl", R"(telefoon|\btik\b|ingedrukt)"},
        {"pl", "telefon|dotknij|przytrzymaj"},
        {"pt-BR", R"(telefone|celular|\btoque\b|pressionado)"},
        {"pt-PT", R"(telemóvel|telefone|\btoque\b|premido)"},
        {"ro", "telefon|atinge|apăsați lung"},
        {"ru", "телефон|коснит|удерживайте"},
        {"sk", "telefón|ťukn|podržte"},
        {"sv", "telefon|tryck länge"},
        {"th", "โทรศัพท์|แตะ|กดค้าง"},
        {"tr", "telefon|dokun|uzun bas"},
        {"uk", "телефон|торкн|утримуйте"},
        {"vi", "điện thoại|chạm|nhấn giữ"},
        {"zh-Hans", "手机|点按|长按"},
        {"zh-Hant", "手機|點一下|點按|長按"},
    };
    QSet<QString> checkedLanguages;
    for (const auto &[language, words] : phoneWords) {
        const QString file = QString::fromLatin1(language) + QStringLiteral(".json");
        const QRegularExpression pattern(QString::fromUtf8(words), QRegularExpression::CaseInsensitiveOption |
                                                                       QRegularExpression::UseUnicodePropertiesOption);
        ASSERT_TRUE(pattern.isValid()) << language;
        const LanguageTable table = parseLanguageTable(bundledBytes(file), file);
        for (const char *key : rewordedKeys) {
            const std::optional<QString> text = table.text(QString::fromLatin1(key));
            ASSERT_TRUE(text) << language << ": " << key;
            EXPECT_FALSE(pattern.match(*text).hasMatch()) << language << ": " << key << " = \"" << text->toStdString() << '"';
        }
        checkedLanguages.insert(QString::fromLatin1(language));
    }
    const QStringList languages = languageTableNames();
    EXPECT_EQ(checkedLanguages, QSet<QString>(languages.cbegin(), languages.cend())) << "a language goes unchecked";
}

// The product shows one name: the lookup answers "Quorvane" for "app_name", and no other text
// may call it by the project's name.
TEST(LanguageTableFiles, NoTextButTheAppNameKeyNamesTheProjectName)
{
    for (const QString &file : bundledTableFiles()) {
        const LanguageTable table = parseLanguageTable(bundledBytes(file), file);
        for (const QString &key : table.keys()) {
            if (key == u"app_name")
                continue;
            EXPECT_FALSE(table.text(key)->contains(u"Veltrana")) << file.toStdString() << ": " << key.toStdString();
        }
    }
}

// What every translation owes the English table: the same keys, the same placeholders in the
// same order (the caller fills them positionally), and the product name kept.
TEST(LanguageTableFiles, EveryTableHasTheEnglishKeysAndPlaceholders)
{
    const LanguageTable english = parseLanguageTable(bundledBytes(QStringLiteral("en.json")), QStringLiteral("en.json"));
    const QStringList englishKeys = english.keys();
    const QSet<QString> englishKeySet(englishKeys.cbegin(), englishKeys.cend());
    for (const QString &file : bundledTableFiles()) {
        const LanguageTable table = parseLanguageTable(bundledBytes(file), file);
        const QStringList keys = table.keys();
        const QSet<QString> keySet(keys.cbegin(), keys.cend());
        for (const QString &missing : englishKeySet - keySet)
            ADD_FAILURE() << file.toStdString() << " lacks \"" << missing.toStdString() << '"';
        for (const QString &extra : keySet - englishKeySet)
            ADD_FAILURE() << file.toStdString() << " has \"" << extra.toStdString() << "\", which English lacks";
        for (const QString &key : englishKeys) {
            const std::optional<QString> text = table.text(key);
            if (!text)
                continue;
            EXPECT_FALSE(text->trimmed().isEmpty()) << file.toStdString() << ": \"" << key.toStdString() << "\" is empty";
            EXPECT_EQ(placeholders(*text), placeholders(*english.text(key)))
                << file.toStdString() << ": \"" << key.toStdString() << "\" = \"" << text->toStdString() << '"';
        }
        EXPECT_EQ(table.text(QStringLiteral("app_name")), u"Veltrana") << file.toStdString();
    }
}

// Fails until the translations land: every language of the registry needs its file.
TEST(LanguageTablesMissing, EveryLanguageHasItsTableFile)
{
    const QStringList files = bundledTableFiles();
    QStringList missing;
    for (const QString &name : languageTableNames()) {
        if (!files.contains(name + QStringLiteral(".json")))
            missing << name + QStringLiteral(".json");
    }
    EXPECT_TRUE(missing.isEmpty()) << "no table file for: " << missing.join(QStringLiteral(", ")).toStdString();
}

} // namespace
} // namespace veltrana
