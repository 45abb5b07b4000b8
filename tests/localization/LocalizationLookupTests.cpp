/*
 * Checks how a key becomes the text a user reads: the edition's override first, then the launch
 * table, then English, then the key itself. The fixture tests give LocalizationLookup a preference
 * source and two table getters, and record what it asks of them, so a test sees both which text
 * came out and how often the lookup went back to its sources. The later tests cover the override
 * function, the bundled English texts and the reading of the preferred languages.
 */
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/LocalizationLookup.h"
#include "VeltranaPhone/localization/LocalizationRegistry.h"
#include "VeltranaPhone/localization/PhoneStringOverride.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <thread>
#include <vector>

namespace veltrana {
namespace {

// A preference the test can change between lookups, as a user changing the desktop's language.
class ChangingPreference
{
public:
    explicit ChangingPreference(QStringList languages) : m_languages(std::move(languages)) {}

    void set(QStringList languages)
    {
        QMutexLocker lock(&m_mutex);
        m_languages = std::move(languages);
    }

    // The returned function holds a pointer to this object, so the preference must outlive the
    // lookup that reads it. The tests declare it first, and locals are destroyed in reverse order.
    [[nodiscard]] PreferredLanguagesSource source()
    {
        return [this] {
            QMutexLocker lock(&m_mutex);
            return m_languages;
        };
    }

private:
    // Guards m_languages, because the concurrent test hands one source to a lookup used by eight
    // threads.
    QMutex m_mutex;
    QStringList m_languages;
};

// Two small tables stand in for the bundled ones, so every rung of the fallback ladder is
// reachable: a key only German has, a key only English has, a key neither has.
class LookupWithFixtureTables : public ::testing::Test
{
protected:
    // Both getters return references to the fixture's members, so a lookup built from them must
    // not outlive the fixture. Each test keeps its lookup local to the test body.
    LocalizationLookup::Tables fixtureTables()
    {
        return {[this](const QString &identifier) -> const LanguageTable & {
                    ++m_tableRequests;
                    m_requestedLanguage = identifier;
                    // The registry picks the table, so "de_AT" and "de-DE" both reach the German
                    // one; an identifier of any other table gets English.
                    return localizationTableName(identifier) == u"de" ? m_german : m_english;
                },
                [this]() -> const LanguageTable & { return m_english; }};
    }

    // Neither table holds "controller_text_entry_title": its English wording can come only from an
    // override, and the bare key shows that none applied.
    LanguageTable m_german{QHash<QString, QString>{{QStringLiteral("home"), QStringLiteral("Startseite")},
                                                   {QStringLiteral("app_name"), QStringLiteral("Veltrana")}}};
    LanguageTable m_english{QHash<QString, QString>{{QStringLiteral("home"), QStringLiteral("Home")},
                                                    {QStringLiteral("only_in_english"), QStringLiteral("English")}}};
    // Atomic so that the count stays right even if several threads were to ask for the launch
    // table at once.
    std::atomic<int> m_tableRequests{0};
    QString m_requestedLanguage;
};

TEST_F(LookupWithFixtureTables, FallsBackFromLaunchTableToEnglishToKey)
{
    ChangingPreference preference({QStringLiteral("de_AT")});
    LocalizationLookup lookup(preference.source(), fixtureTables());

    EXPECT_EQ(lookup.localizedString(QStringLiteral("home")), u"Startseite");
    EXPECT_EQ(lookup.localizedString(QStringLiteral("only_in_english")), u"English");
    EXPECT_EQ(lookup.localizedString(QStringLiteral("no_such_key")), u"no_such_key");
    // The tables' own "app_name" never shows.
    EXPECT_EQ(lookup.localizedString(QStringLiteral("app_name")), u"Quorvane");
    // The launch table is chosen from the identifier as the desktop wrote it.
    EXPECT_EQ(m_requestedLanguage, u"de_AT");
}

TEST_F(LookupWithFixtureTables, LaunchTableStaysWhileEnglishOverridesFollowThePreference)
{
    ChangingPreference preference({QStringLiteral("de-DE"), QStringLiteral("en-US")});
    LocalizationLookup lookup(preference.source(), fixtureTables());
    // By this lookup the launch table is settled as German. It has to come before the preference
    // changes, or the checks below would prove nothing.
    ASSERT_EQ(lookup.localizedString(QStringLiteral("home")), u"Startseite");

    preference.set({QStringLiteral("en-GB")});
    EXPECT_EQ(lookup.localizedString(QStringLiteral("home")), u"Startseite") << "the launch language is fixed";
    EXPECT_EQ(lookup.localizedString(QStringLiteral("controller_text_entry_title")), u"Type with Keyboard")
        << "an English preference gets the edition's English wording at once";
    EXPECT_EQ(m_tableRequests.load(), 1);

    // English set up in Hong Kong resolves to Traditional Chinese, which has no overrides.
    preference.set({QStringLiteral("en-HK")});
    // The tag follows the present preference, not the launch language, which is still German here.
    EXPECT_EQ(lookup.currentLocaleTag(), u"zh-Hant-HK");
    EXPECT_EQ(lookup.localizedString(QStringLiteral("controller_text_entry_title")), u"controller_text_entry_title");
}

// The system's languages are read for the launch table once, and after that only for the few
// keys the edition words itself: a screen's texts, asked at every change of a list, would
// otherwise read them each time.
TEST_F(LookupWithFixtureTables, OnlyOverriddenKeysReadThePreferenceAfterLaunch)
{
    int reads = 0;
    LocalizationLookup lookup([&reads] { ++reads; return QStringList{QStringLiteral("en-GB")}; }, fixtureTables());
    ASSERT_EQ(lookup.localizedString(QStringLiteral("home")), u"Home");
    // Taken as a baseline, so the test does not fix how many reads the launch itself needs.
    const int atLaunch = reads;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lookup.localizedString(QStringLiteral("home")), u"Home");
    EXPECT_EQ(reads, atLaunch);
    EXPECT_EQ(lookup.localizedString(QStringLiteral("controller_text_entry_title")), u"Type with Keyboard");
    // Ten plain lookups added no read and the overridden key added exactly one: a baseline of 1
    // would now be 2.
    EXPECT_EQ(reads, atLaunch + 1);
}

TEST_F(LookupWithFixtureTables, EmptyPreferenceListReadsAsEnglish)
{
    LocalizationLookup lookup([] { return QStringList(); }, fixtureTables());
    EXPECT_EQ(lookup.currentLocaleTag(), u"en-US");
    EXPECT_EQ(lookup.localizedString(QStringLiteral("home")), u"Home");
    // With no language to pass on, the table getter is still asked, for "en", while the tag reads
    // "en-US".
    EXPECT_EQ(m_requestedLanguage, u"en");
}

TEST_F(LookupWithFixtureTables, ConcurrentFirstLookupsChooseTheLaunchTableOnce)
{
    ChangingPreference preference({QStringLiteral("de")});
    LocalizationLookup lookup(preference.source(), fixtureTables());
    // Counts mismatches across the 8 × 200 = 1600 lookups, so a failure gives one figure and not a
    // message for each lookup.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n) {
                if (lookup.localizedString(QStringLiteral("home")) != u"Startseite")
                    ++wrong;
            }
        });
    }
    // The threads use the locals by reference, and destroying a thread that was not joined ends
    // the program. Joining also makes both counts final before they are read.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m_tableRequests.load(), 1);
}

TEST(PhoneStringOverride, DisplayNameEverywhereEnglishWordingOnlyForEnglishTags)
{
    for (const char *tag : {"en-US", "de-DE", "ja-JP", "ar-SA", ""})
        EXPECT_EQ(phoneStringOverride(QStringLiteral("app_name"), QString::fromUtf8(tag)), u"Quorvane") << tag;

    EXPECT_EQ(phoneStringOverride(QStringLiteral("controller_text_entry_title"), QStringLiteral("en-GB")),
              u"Type with Keyboard");
    EXPECT_EQ(phoneStringOverride(QStringLiteral("gfn_to_veltrana"), QStringLiteral("en-US")),
              u"Cloud library → Quorvane");
    // nullopt means "no override", which leaves the key to the tables.
    EXPECT_EQ(phoneStringOverride(QStringLiteral("controller_text_entry_title"), QStringLiteral("fr-FR")), std::nullopt);
    // The prefix is compared exactly, as the tags are written.
    EXPECT_EQ(phoneStringOverride(QStringLiteral("controller_text_entry_title"), QStringLiteral("EN-US")), std::nullopt);
    // Keys outside the 18 are left to the tables even in English.
    EXPECT_EQ(phoneStringOverride(QStringLiteral("home"), QStringLiteral("en-US")), std::nullopt);
}

TEST(BundledLookup, EnglishTextsOfTheSharedExamples)
{
    LocalizationLookup lookup([] { return QStringList{QStringLiteral("en-US")}; });
    // Texts come back as stored, with placeholders unfilled: "%d" and "%%" are still there for the
    // caller to format.
    const std::pair<const char *, const char *> cases[] = {
        {"home", "Home"},
        {"y", "Y"},
        {"options/view_(⊟)", "Options/View (⊟)"},
        {"not_set", "Not Set"},
        {"attempt_of", "Attempt %d of 3"},
        {"loss_status", "%@ %@%%"},
        {"waiting_for_sign_in", "Waiting for sign in..."},
        {"refresh_importing", "Updating Quorvane library…"},
        {"app_name", "Quorvane"},
        {"no_such_key", "no_such_key"},
    };
    for (const auto &[key, text] : cases)
        EXPECT_EQ(lookup.localizedString(QString::fromUtf8(key)), QString::fromUtf8(text)) << key;
}

TEST(PreferredLanguages, LanguageVariableReplacesTheDesktopList)
{
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether it
    // was set is kept separately for the restore below.
    const QByteArray saved = qgetenv("VELTRANA_LANGUAGE");
    const bool wasSet = qEnvironmentVariableIsSet("VELTRANA_LANGUAGE");

    // Colon and comma both separate, spaces around an entry are trimmed, and the blank entry
    // between the commas is dropped, which leaves three languages in their order.
    qputenv("VELTRANA_LANGUAGE", " de_AT:en , ,fr ");
    EXPECT_EQ(systemPreferredLanguages(), (QStringList{QStringLiteral("de_AT"), QStringLiteral("en"), QStringLiteral("fr")}));
    qputenv("VELTRANA_LANGUAGE", "");
    EXPECT_EQ(systemPreferredLanguages(), QLocale::system().uiLanguages()) << "an empty variable means unset";

    // Puts the process-wide environment back for the tests that follow. The checks above are
    // EXPECT, not ASSERT, so a failed one still reaches this.
    if (wasSet)
        qputenv("VELTRANA_LANGUAGE", saved);
    else
        qunsetenv("VELTRANA_LANGUAGE");
}

} // namespace
} // namespace veltrana
