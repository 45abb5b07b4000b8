/*
 * Checks how a text is turned into a flat list of key downs and ups for a named keyboard layout,
 * or into a reason for refusing it. A plan is a variant, so each table loop first asserts which
 * alternative it holds and then compares the content. The first table covers texts that can be
 * typed, the second the refusals and which of two reasons wins, and the last test the exact limits
 * of 256 events and 1024 bytes.
 */
#include "VeltranaPhone/gfn/input/KeyboardReplayPlanner.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrana {

// Lives in the event's own namespace because GoogleTest finds it by argument-dependent lookup when
// it prints a mismatch. std::hex stays in force for the modifiers too.
std::ostream &operator<<(std::ostream &os, const KeyboardReplayEvent &e)
{
    return os << (e.down ? "down " : "up ") << std::hex << e.virtualKey << "/" << e.scanCode << " m" << e.modifiers;
}

namespace {

using Result = ControllerTextEntrySubmissionResult;

// Key shorthands (virtual key / scan code from the key table).
constexpr KeyboardReplayEvent down(std::uint16_t vk, std::uint16_t sc, std::uint16_t m = 0) { return {true, vk, sc, m}; }
constexpr KeyboardReplayEvent up(std::uint16_t vk, std::uint16_t sc, std::uint16_t m = 0) { return {false, vk, sc, m}; }
constexpr std::uint16_t shiftVK = 0xA0, shiftSC = 0x2A, altGrVK = 0xA5, altGrSC = 0xE038;

// A refusal comes back as an empty list, which is also the right answer for an empty text. Callers
// must tell the two apart themselves, by asserting the alternative or by expecting a size other
// than 0.
std::vector<KeyboardReplayEvent> eventsOf(const KeyboardReplayPlanner::Plan &plan)
{
    const auto *events = std::get_if<std::vector<KeyboardReplayEvent>>(&plan);
    return events ? *events : std::vector<KeyboardReplayEvent>{};
}

struct Typed
{
    const char *name;
    QString text;
    QString layout;
    std::vector<KeyboardReplayEvent> events;
};

TEST(KeyboardReplayPlanner, TypesCharactersAsKeyStrokesOfEachLayout)
{
    const auto tap = [](std::uint16_t vk, std::uint16_t sc) { return std::vector{down(vk, sc), up(vk, sc)}; };
    const auto shifted = [](std::uint16_t vk, std::uint16_t sc) {
        // The modifier's own down already carries its bit, while its up carries 0, so the mask
        // describes the state after each event. A shifted character therefore costs four events
        // instead of two.
        return std::vector{down(shiftVK, shiftSC, 1), down(vk, sc, 1), up(vk, sc, 1), up(shiftVK, shiftSC)};
    };
    // Same frame as a shifted key, with bit 4 for AltGr in place of 1 for Shift.
    const auto altGr = [](std::uint16_t vk, std::uint16_t sc) {
        return std::vector{down(altGrVK, altGrSC, 4), down(vk, sc, 4), up(vk, sc, 4), up(altGrVK, altGrSC)};
    };
    // The first list is taken by value, so it can be extended and returned without touching the
    // caller's.
    const auto cat = [](std::vector<KeyboardReplayEvent> a, const std::vector<KeyboardReplayEvent> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Each character is framed on its own: "Hi!" gives 4 + 2 + 4 = 10 events, with Shift released
    // and pressed again around the "i". A dead key is followed by a tap of Space, so that the
    // accent appears by itself instead of waiting for the next letter. A line feed followed by a
    // carriage return counts as two characters and gives two Returns.
    const std::vector<Typed> cases = {
        {"HiOnUS", u"Hi!"_qs, u"en-us"_qs, cat(cat(shifted(0x48, 0x23), tap(0x49, 0x17)), shifted(0x31, 0x02))},
        {"LayoutNameIsNormalised", u"a"_qs, u"EN_us"_qs, tap(0x41, 0x1E)},
        {"AtSignUK", u"@"_qs, u"en-gb"_qs, shifted(0xDE, 0x28)},
        {"AtSignGerman", u"@"_qs, u"de-de"_qs, altGr(0x51, 0x10)},
        {"AtSignFrench", u"@"_qs, u"fr-fr"_qs, altGr(0x30, 0x0B)},
        // The UK board's "#" is the key beside Return, its backslash the key left of Z.
        {"HashAndTildeUK", u"#~"_qs, u"en-gb"_qs, cat(tap(0xDC, 0x2B), shifted(0xDC, 0x2B))},
        {"BackslashAndBarUK", u"\\|"_qs, u"en-gb"_qs, cat(tap(0xE2, 0x56), shifted(0xE2, 0x56))},
        {"BackslashUS", u"\\"_qs, u"en-us"_qs, tap(0xDC, 0x2B)},
        {"PoundUK", u"£"_qs, u"en-gb"_qs, shifted(0x33, 0x04)},
        {"AngleBracketsAndBarGerman", u"<>|"_qs, u"de-de"_qs,
         cat(cat(tap(0xE2, 0x56), shifted(0xE2, 0x56)), altGr(0xE2, 0x56))},
        {"AngleBracketFrench", u"<"_qs, u"fr-fr"_qs, tap(0xE2, 0x56)},
        {"GermanSwapsYAndZ", u"yZ"_qs, u"de-de"_qs, cat(tap(0x5A, 0x2C), shifted(0x59, 0x15))},
        {"FrenchLettersAndShiftedDigits", u"am1"_qs, u"fr-fr"_qs,
         cat(cat(tap(0x51, 0x10), tap(0xBA, 0x27)), shifted(0x31, 0x02))},
        {"FrenchAccentedLetterIsOneKey", u"é"_qs, u"fr-fr"_qs, tap(0x32, 0x03)},
        {"GermanUmlautShifted", u"Ä"_qs, u"de-de"_qs, shifted(0xDE, 0x28)},
        {"DeadCaretGerman", u"^"_qs, u"de-de"_qs, cat(tap(0xC0, 0x29), tap(0x20, 0x39))},
        {"DeadDiaeresisFrench", u"¨"_qs, u"fr-fr"_qs, cat(shifted(0xDB, 0x1A), tap(0x20, 0x39))},
        {"WhitespaceEverywhere", u" \t\n\r"_qs, u"fr-fr"_qs,
         cat(cat(tap(0x20, 0x39), tap(0x09, 0x0F)), cat(tap(0x0D, 0x1C), tap(0x0D, 0x1C)))},
        {"EmptyText", QString(), u"de-de"_qs, {}},
    };
    for (const Typed &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = KeyboardReplayPlanner::plan(c.text, c.layout, false);
        // Without this check a refused "EmptyText" would pass, as eventsOf gives an empty list for
        // it. A failure here ends the whole test, so later rows are not run.
        ASSERT_TRUE(std::holds_alternative<std::vector<KeyboardReplayEvent>>(plan));
        EXPECT_EQ(eventsOf(plan), c.events);
    }
}

TEST(KeyboardReplayPlanner, RefusesWhatCannotBeTyped)
{
    struct Refused
    {
        const char *name;
        QString text;
        QString layout;
        bool appendEnter;
        Result result;
    };
    // 128 plain letters make 256 events, which just fits; the Enter asked for in its row adds two
    // more and tips it over.
    const QString letters128(128, u'a');
    // The rows fix the order of the checks: layout first, even for an empty text, then the UTF-8
    // length, then the characters from left to right. 1025 "é" are refused on en-us for length
    // although the layout cannot type one of them. 513 "é" are 1026 bytes, just over 1024. In the
    // last row the text is only 202 bytes long, and its first character is refused before the 800
    // events of the shifted letters can overflow.
    const std::vector<Refused> cases = {
        {"AccentOnUS", u"é"_qs, u"en-us"_qs, false, Result::unsupportedCharacters},
        {"DecomposedAccent", u"e\u0301"_qs, u"fr-fr"_qs, false, Result::unsupportedCharacters},
        {"CarriageReturnLineFeedIsOneCharacter", u"\r\n"_qs, u"en-us"_qs, false, Result::unsupportedCharacters},
        {"Emoji", u"a\U0001F600"_qs, u"en-gb"_qs, false, Result::unsupportedCharacters},
        {"BareLanguage", QString(), u"en"_qs, false, Result::unsupportedKeyboardLayout},
        {"OtherLayout", u"a"_qs, u"es-es"_qs, false, Result::unsupportedKeyboardLayout},
        {"LayoutBeforeLength", QString(2000, u'a'), u"xx"_qs, false, Result::unsupportedKeyboardLayout},
        {"LengthBeforeCharacters", QString(1025, u'é'), u"en-us"_qs, false, Result::tooLong},
        {"MoreThan1024Bytes", QString(513, u'é'), u"fr-fr"_qs, false, Result::tooLong},
        {"Letters129", QString(129, u'a'), u"en-us"_qs, false, Result::tooLong},
        {"Letters128PlusEnter", letters128, u"en-us"_qs, true, Result::tooLong},
        // An unsupported character early wins over an overflow later.
        {"EarlyUnsupportedWinsOverOverflow", u"é"_qs + QString(200, u'A'), u"en-us"_qs, false,
         Result::unsupportedCharacters},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = KeyboardReplayPlanner::plan(c.text, c.layout, c.appendEnter);
        ASSERT_TRUE(std::holds_alternative<Result>(plan));
        EXPECT_EQ(std::get<Result>(plan), c.result);
    }
}

TEST(KeyboardReplayPlanner, FillsExactlyTheEventLimit)
{
    EXPECT_EQ(eventsOf(KeyboardReplayPlanner::plan(QString(128, u'a'), u"en-us"_qs, false)).size(), 256u);
    // 127 letters give 254 events and Enter the last two, so Enter shares the limit with the text.
    const auto withEnter = eventsOf(KeyboardReplayPlanner::plan(QString(127, u'a'), u"en-us"_qs, true));
    // Has to be an assertion that stops the test, since back() on an empty list is undefined.
    ASSERT_EQ(withEnter.size(), 256u);
    EXPECT_EQ(withEnter.back(), up(0x0D, 0x1C));
    // 1024 bytes are allowed: 512 two-byte characters are only refused for their event count.
    EXPECT_EQ(std::get<Result>(KeyboardReplayPlanner::plan(QString(512, u'é'), u"fr-fr"_qs, false)), Result::tooLong);
    // Twenty "é" are 40 bytes and also 40 events, one down and one up each, well inside both
    // limits.
    EXPECT_EQ(eventsOf(KeyboardReplayPlanner::plan(QString(20, u'é'), u"fr-fr"_qs, false)).size(), 40u);
}

} // namespace
} // namespace veltrana
