/*
 * Converts a whole text into key events or a single refusal, keeping no state between calls. plan
 * settles the layout and then the length, and cuts the text into graphemes. strokes turns each
 * grapheme into HID key positions with modifiers, by arithmetic for letters and digits and by
 * per-layout tables for punctuation and accents, and appendStroke expands each stroke into presses
 * and releases. A refusal at any point discards the events built so far, so the caller never
 * receives part of a text.
 */
#include "VeltranaPhone/gfn/input/KeyboardReplayPlanner.h"

#include "VeltranaPhone/gfn/input/CloudKeyboardHIDMapping.h"
#include "VeltranaPhone/gfn/input/KeyboardModifierBits.h"

#include <QTextBoundaryFinder>

#include <span>

namespace veltrana {

namespace {

// These two must equal KeyboardReplayPlanner::Modifiers, which is private and so out of reach
// here; strokes copies the table's byte into Stroke unchanged.
constexpr std::uint8_t S = 1; // shift
constexpr std::uint8_t G = 2; // altGraph

// One character and the key that types it. The usage names a physical position, so the same usage
// stands for different characters in different tables.
struct KeyEntry
{
    char16_t character;
    std::uint8_t usage;
    std::uint8_t modifiers;
};


// Letters, digits, Space, Tab and Return are absent because strokes handles them before it looks
// at a table. The en-GB layout also falls back to this table.
constexpr KeyEntry usTable[] = {
    {u'-', 0x2D, 0}, {u'_', 0x2D, S},  {u'=', 0x2E, 0}, {u'+', 0x2E, S},  {u'[', 0x2F, 0}, {u'{', 0x2F, S},
    {u']', 0x30, 0}, {u'}', 0x30, S},  {u'\\', 0x31, 0}, {u'|', 0x31, S}, {u';', 0x33, 0}, {u':', 0x33, S},
    {u'\'', 0x34, 0}, {u'"', 0x34, S}, {u'`', 0x35, 0}, {u'~', 0x35, S},  {u',', 0x36, 0}, {u'<', 0x36, S},
    {u'.', 0x37, 0}, {u'>', 0x37, S},  {u'/', 0x38, 0}, {u'?', 0x38, S},  {u'!', 0x1E, S}, {u'@', 0x1F, S},
    {u'#', 0x20, S}, {u'$', 0x21, S},  {u'%', 0x22, S}, {u'^', 0x23, S},  {u'&', 0x24, S}, {u'*', 0x25, S},
    {u'(', 0x26, S}, {u')', 0x27, S},
};

// A UK board moves "@", the double quote, "#", "~" and "£", and has the backslash key left of Z.
constexpr KeyEntry gbExceptions[] = {
    {u'@', 0x34, S}, {u'"', 0x1F, S}, {u'#', 0x32, 0}, {u'~', 0x32, S}, {u'£', 0x20, S},
    {u'\\', 0x64, 0}, {u'|', 0x64, S},
};

// "<", ">" and "|" live on the key left of Z.
constexpr KeyEntry deTable[] = {
    {u'ä', 0x34, 0}, {u'Ä', 0x34, S}, {u'ö', 0x33, 0}, {u'Ö', 0x33, S}, {u'ü', 0x2F, 0}, {u'Ü', 0x2F, S},
    {u'ß', 0x2D, 0}, {u'?', 0x2D, S}, {u'+', 0x30, 0}, {u'*', 0x30, S}, {u'#', 0x31, 0}, {u'\'', 0x31, S},
    {u',', 0x36, 0}, {u';', 0x36, S}, {u'.', 0x37, 0}, {u':', 0x37, S}, {u'-', 0x38, 0}, {u'_', 0x38, S},
    {u'<', 0x64, 0}, {u'>', 0x64, S}, {u'!', 0x1E, S}, {u'"', 0x1F, S}, {u'§', 0x20, S}, {u'$', 0x21, S},
    {u'%', 0x22, S}, {u'&', 0x23, S}, {u'/', 0x24, S}, {u'(', 0x25, S}, {u')', 0x26, S}, {u'=', 0x27, S},
    {u'°', 0x35, S}, {u'@', 0x14, G}, {u'€', 0x08, G}, {u'{', 0x24, G}, {u'[', 0x25, G}, {u']', 0x26, G},
    {u'}', 0x27, G}, {u'\\', 0x2D, G}, {u'~', 0x30, G}, {u'|', 0x64, G},
};

// "<" and ">" live on the key left of Z.
constexpr KeyEntry frTable[] = {
    {u'&', 0x1E, 0}, {u'é', 0x1F, 0}, {u'"', 0x20, 0}, {u'\'', 0x21, 0}, {u'(', 0x22, 0}, {u'-', 0x23, 0},
    {u'è', 0x24, 0}, {u'_', 0x25, 0}, {u'ç', 0x26, 0}, {u'à', 0x27, 0}, {u')', 0x2D, 0}, {u'=', 0x2E, 0},
    {u'$', 0x30, 0}, {u'£', 0x30, S}, {u'*', 0x31, 0}, {u'µ', 0x31, S}, {u'ù', 0x34, 0}, {u'%', 0x34, S},
    {u',', 0x10, 0}, {u'?', 0x10, S}, {u';', 0x36, 0}, {u'.', 0x36, S}, {u':', 0x37, 0}, {u'/', 0x37, S},
    {u'!', 0x38, 0}, {u'<', 0x64, 0}, {u'>', 0x64, S}, {u'~', 0x1F, G}, {u'#', 0x20, G}, {u'{', 0x21, G},
    {u'[', 0x22, G}, {u'|', 0x23, G}, {u'`', 0x24, G}, {u'\\', 0x25, G}, {u'@', 0x27, G}, {u']', 0x2D, G},
    {u'}', 0x2E, G}, {u'€', 0x08, G},
};

// Accents typed on a dead key; Space then gives the accent itself.
constexpr KeyEntry deDeadKeys[] = {{u'^', 0x35, 0}, {u'´', 0x2E, 0}, {u'`', 0x2E, S}};
// Searched before frTable, so "^" becomes key 0x2F followed by Space.
constexpr KeyEntry frDeadKeys[] = {{u'^', 0x2F, 0}, {u'¨', 0x2F, S}};


// The first match wins. A null result lets strokes move on to the layout's next table or report
// the character as untypable.
const KeyEntry *find(std::span<const KeyEntry> table, char16_t c)
{
    for (const KeyEntry &e : table)
        if (e.character == c)
            return &e;
    return nullptr;
}

} // namespace

// Accepts either separator and any letter case, so "en_US" and "EN-us" both become "en-us". A bare
// language such as "en" matches nothing.
std::optional<KeyboardReplayPlanner::Layout> KeyboardReplayPlanner::layoutOf(const QString &layout)
{
    const QString normalised = QString(layout).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    if (normalised == QLatin1String("en-us"))
        return Layout::enUS;
    if (normalised == QLatin1String("en-gb"))
        return Layout::enGB;
    if (normalised == QLatin1String("de-de"))
        return Layout::deDE;
    if (normalised == QLatin1String("fr-fr"))
        return Layout::frFR;
    return std::nullopt;
}

// Handles ASCII letters only; accented ones such as "é" yield nullopt here and are looked up in
// the layout's tables.
std::optional<KeyboardReplayPlanner::Stroke> KeyboardReplayPlanner::letterStroke(char16_t c, Layout layout)
{
    const bool upper = c >= u'A' && c <= u'Z';
    if (!upper && !(c >= u'a' && c <= u'z'))
        return std::nullopt;
    const char16_t lower = upper ? char16_t(c + 32) : c;
    // HID letter usages run alphabetically from 0x04: "a" is 97 - 93 = 4, "z" is 122 - 93 = 29
    // (0x1D).
    int usage = int(lower) - 93;
    // A usage is a position on the US board, so letters that sit elsewhere need the usage of their
    // place: the French "a" is where US has Q, 0x14. Both letters of a swapped pair must be
    // listed, or two letters would share a key.
    if (layout == Layout::frFR) {
        switch (lower) {
        case u'a': usage = 0x14; break;
        case u'q': usage = 0x04; break;
        case u'w': usage = 0x1D; break;
        case u'z': usage = 0x1A; break;
        case u'm': usage = 0x33; break;
        default: break;
        }
    } else if (layout == Layout::deDE) {
        if (lower == u'y')
            usage = 0x1D;
        else if (lower == u'z')
            usage = 0x1C;
    }
    return Stroke{usage, upper ? Modifiers::shift : std::uint8_t(0)};
}

std::vector<KeyboardReplayPlanner::Stroke> KeyboardReplayPlanner::strokes(const QString &character, Layout layout)
{
    // Every key of these layouts types one UTF-16 unit; anything longer (a decomposed accent,
    // "\r\n", an emoji) is not on the keyboard.
    if (character.size() != 1)
        return {};
    const char16_t c = character.at(0).unicode();
    if (c == u' ')
        return {{hidUsage::space, 0}};
    if (c == u'\n' || c == u'\r')
        return {{hidUsage::returnKey, 0}};
    if (c == u'\t')
        return {{hidUsage::tab, 0}};
    if (auto letter = letterStroke(c, layout))
        return {*letter};
    if (c >= u'0' && c <= u'9') {
        // Zero follows nine on the HID digit row, so it cannot use the formula: "1" is 0x1E, "5"
        // is 0x1E + 4 = 0x22, "0" is 0x27.
        const int usage = c == u'0' ? 0x27 : 0x1E + (c - u'1');
        // The French digit row gives digits only with Shift; unshifted, 0x1E types "&", as frTable
        // shows.
        return {{usage, layout == Layout::frFR ? Modifiers::shift : std::uint8_t(0)}};
    }

    // A missing entry becomes an empty list, which plan reports as unsupportedCharacters.
    const auto single = [](const KeyEntry *e) -> std::vector<Stroke> {
        if (!e)
            return {};
        return {{e->usage, e->modifiers}};
    };
    // Needs a non-null entry, so callers test the lookup first. Space carries no modifiers even
    // after a shifted accent: the German "`" is 0x2E with Shift, then plain Space.
    const auto dead = [](const KeyEntry *e) -> std::vector<Stroke> {
        return {{e->usage, e->modifiers}, {hidUsage::space, 0}};
    };
    switch (layout) {
    case Layout::enUS:
        return single(find(usTable, c));
    case Layout::enGB:
        // The exceptions must be searched first: usTable also holds "@", on Shift and 0x1F, which
        // types a double quote on a UK board.
        if (const KeyEntry *e = find(gbExceptions, c))
            return single(e);
        return single(find(usTable, c));
    case Layout::deDE:
        if (const KeyEntry *e = find(deDeadKeys, c))
            return dead(e);
        return single(find(deTable, c));
    case Layout::frFR:
        if (const KeyEntry *e = find(frDeadKeys, c))
            return dead(e);
        return single(find(frTable, c));
    }
    return {};
}

// Appends a stroke entirely or not at all. It returns false when the usage has no mapping or the
// event limit would be passed, and plan answers tooLong for either.
bool KeyboardReplayPlanner::appendStroke(Stroke stroke, std::vector<KeyboardReplayEvent> &events)
{
    const auto key = CloudKeyboardHIDMapping::lookup(stroke.usage);
    if (!key)
        return false;
    const bool shift = stroke.modifiers & Modifiers::shift;
    const bool altGraph = stroke.modifiers & Modifiers::altGraph;
    // A press and a release for the key and for each modifier: 2, 4 or 6 events. The limit of 256
    // therefore holds 128 plain strokes but only 64 shifted ones.
    const std::size_t needed = 2 + (shift ? 2 : 0) + (altGraph ? 2 : 0);
    if (events.size() + needed > maximumEvents)
        return false;
    const std::uint16_t m = (shift ? gfnModifier::shift : 0) | (altGraph ? gfnModifier::alt : 0);
    // CloudKeyboardHIDMapping must keep entries for both modifier keys: the results are
    // dereferenced for every stroke, even an unmodified one.
    const CloudKeyboardHIDMapping leftShift = *CloudKeyboardHIDMapping::lookup(hidUsage::leftShift);
    const CloudKeyboardHIDMapping rightAlt = *CloudKeyboardHIDMapping::lookup(hidUsage::rightAlt);
    // Modifiers go down before the key and come up after it in reverse order. A US "A" becomes
    // Shift down, A down, A up, each with bits 0x01, then Shift up with 0.
    if (shift)
        events.push_back({true, leftShift.virtualKey, leftShift.scanCode, m});
    if (altGraph)
        events.push_back({true, rightAlt.virtualKey, rightAlt.scanCode, m});
    events.push_back({true, key->virtualKey, key->scanCode, m});
    events.push_back({false, key->virtualKey, key->scanCode, m});
    // Each modifier's release carries the bits still held afterwards, so Right Alt's shows Shift
    // alone if that is down, and Shift's shows none.
    if (altGraph)
        events.push_back({false, rightAlt.virtualKey, rightAlt.scanCode, shift ? gfnModifier::shift : std::uint16_t(0)});
    if (shift)
        events.push_back({false, leftShift.virtualKey, leftShift.scanCode, 0});
    return true;
}

// An empty text is valid: it yields no events, or just Return when appendEnter is set.
KeyboardReplayPlanner::Plan KeyboardReplayPlanner::plan(const QString &text, const QString &layout, bool appendEnter)
{
    const std::optional<Layout> l = layoutOf(layout);
    if (!l)
        return ControllerTextEntrySubmissionResult::unsupportedKeyboardLayout;
    // A UTF-16 unit never takes fewer UTF-8 bytes than one, so a longer text need not be encoded.
    if (text.size() > maximumUtf8Bytes || text.toUtf8().size() > maximumUtf8Bytes)
        return ControllerTextEntrySubmissionResult::tooLong;

    std::vector<KeyboardReplayEvent> events;
    // appendStroke never exceeds this count, so the vector does not reallocate while it fills.
    events.reserve(maximumEvents);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each pass takes the units from start up to the next boundary; -1 means the finder has run
    // out.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1 && start < text.size();
         end = graphemes.toNextBoundary()) {
        const std::vector<Stroke> s = strokes(text.mid(start, end - start), *l);
        start = end;
        if (s.empty())
            return ControllerTextEntrySubmissionResult::unsupportedCharacters;
        for (const Stroke &stroke : s)
            if (!appendStroke(stroke, events))
                return ControllerTextEntrySubmissionResult::tooLong;
    }
    // The final Return counts towards the limit too, so a text that fills all 256 events is
    // refused when appendEnter is set.
    if (appendEnter && !appendStroke({hidUsage::returnKey, 0}, events))
        return ControllerTextEntrySubmissionResult::tooLong;
    return events;
}

} // namespace veltrana
