/*
 * Reduces free-text genres to keys and finds a label for each key. genreKey splits the text into
 * upper-case words, and localizedGenreName looks the result up in a fixed table, falling back to
 * the words themselves.
 */
#include "VeltranaPhone/model/GenreNames.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/TextCase.h"

#include <QStringList>

#include <array>
#include <string_view>
#include <utility>

namespace veltrana {

namespace {

// The left texts must be in the exact form genreKey produces, or the entry is never found. Two
// keys may share one text, as the two massively multiplayer spellings do.
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 22> knownGenres{{
    {u"ACTION", u"genre_action"},
    {u"ADVENTURE", u"genre_adventure"},
    {u"ARCADE", u"genre_arcade"},
    {u"FAMILY", u"genre_family"},
    {u"FIRST_PERSON_SHOOTER", u"genre_first_person_shooter"},
    {u"FREE_TO_PLAY", u"genre_free_to_play"},
    {u"ROLE_PLAYING", u"genre_role_playing"},
    {u"STRATEGY", u"genre_strategy"},
    {u"SPORTS", u"genre_sports"},
    {u"RACING", u"genre_racing"},
    {u"SIMULATION", u"genre_simulation"},
    {u"PUZZLE", u"genre_puzzle"},
    {u"SHOOTER", u"genre_shooter"},
    {u"FIGHTING", u"genre_fighting"},
    {u"PLATFORMER", u"genre_platformer"},
    {u"HORROR", u"genre_horror"},
    {u"CASUAL", u"genre_casual"},
    {u"INDIE", u"genre_indie"},
    {u"MASSIVELY_MULTIPLAYER", u"genre_mmo"},
    {u"MASSIVELY_MULTIPLAYER_ONLINE", u"genre_mmo"},
    {u"MULTIPLAYER_ONLINE_BATTLE_ARENA", u"genre_moba"},
    {u"TECH_DEMO", u"genre_tech_demo"},
}};

// Marks count as word characters so that a decomposed accent does not split its word.
bool isWordCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return QChar::isLetterOrNumber(c);
    }
}

} // namespace

// Walks code points, not UTF-16 units, so a letter beyond U+FFFF is classified whole. A run of
// separators closes a word only once, and since "_" is itself a separator, "TECH_DEMO" comes back
// unchanged.
QString genreKey(const QString &genre)
{
    const QString upper = genre.trimmed().toUpper();
    QStringList words;
    QString word;
    for (const char32_t c : upper.toUcs4()) {
        if (isWordCharacter(c)) {
            word.append(QString::fromUcs4(&c, 1));
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // The last word has no separator after it to close it.
    if (!word.isEmpty())
        words.append(word);
    return words.join(u'_');
}

QString localizedGenreName(const QString &genre)
{
    const QString key = genreKey(genre);
    for (const auto &[known, textKey] : knownGenres) {
        if (key == QStringView(known.data(), qsizetype(known.size())))
            return localizedString(QString::fromUtf16(textKey.data(), qsizetype(textKey.size())));
    }
    // "auto battler" has the key "AUTO_BATTLER", which is not in the table, so "AUTO BATTLER" goes
    // to capitalizedWords.
    QString words = key;
    return capitalizedWords(words.replace(u'_', u' '));
}

} // namespace veltrana
