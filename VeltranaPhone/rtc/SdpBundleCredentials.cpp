/*
 * Gives the members of an SDP bundle the ICE credentials of the group's first section. One pass
 * over the lines collects the group's ids, the session-level credentials and the range of each
 * section; a second pass overwrites credential lines that differ. Each line is held together with
 * its own break, so lines that are not rewritten come back byte for byte. Where there is nothing
 * to align or no complete credentials to copy, the input is returned.
 */
#include "VeltranaPhone/rtc/SdpBundleCredentials.h"

#include <set>
#include <sstream>
#include <vector>

namespace veltrana::rtc {

namespace {

struct Line
{
    std::string text; // without its line break
    std::string end;  // "\r\n", "\n" or "" for a last line without one
};

// Text and break of all lines, put together in order, give the input again. "a\r\nb" becomes "a"
// with "\r\n" and "b" with no break; a final line break does not produce an extra empty line.
std::vector<Line> splitKeepingBreaks(const std::string &sdp)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < sdp.size()) {
        const std::size_t newline = sdp.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({sdp.substr(start), ""});
            break;
        }
        // The comparison with start keeps the look-back inside the current line, and inside the
        // string when the text begins with a newline.
        const bool crlf = newline > start && sdp[newline - 1] == '\r';
        lines.push_back({sdp.substr(start, newline - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Indexes into the line vector; they hold because lines are later changed in place and none is
// inserted or removed.
struct Section
{
    std::size_t first = 0; // index of its m= line
    std::size_t last = 0;  // one past its last line
    std::string mid;
};

} // namespace

std::string withBundleOnFirstSectionCredentials(const std::string &sdp)
{
    std::vector<Line> lines = splitKeepingBreaks(sdp);
    std::vector<std::string> bundle;
    std::vector<Section> sections;
    std::string sessionUfrag, sessionPwd;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &text = lines[i].text;
        if (startsWith(text, "m=")) {
            if (!sections.empty())
                sections.back().last = i;
            sections.push_back({i, lines.size(), {}});
        } else if (sections.empty()) {
            // 14 is the length of "a=group:BUNDLE", so "a=group:BUNDLE 0 1" gives "0" and "1".
            // Once a group has given ids, later group lines are ignored.
            if (bundle.empty() && startsWith(text, "a=group:BUNDLE")) {
                std::istringstream ids(text.substr(14));
                for (std::string id; ids >> id;)
                    bundle.push_back(id);
            } else if (startsWith(text, "a=ice-ufrag:")) {
                sessionUfrag = text.substr(12);
            } else if (startsWith(text, "a=ice-pwd:")) {
                sessionPwd = text.substr(10);
            }
        } else if (startsWith(text, "a=mid:")) {
            sections.back().mid = text.substr(6);
        }
    }
    // A group of fewer than two has no other member whose credentials could differ.
    if (bundle.size() < 2)
        return sdp;

    // Starts from the session-level values and lets the section's own lines override them, as SDP
    // does for attributes allowed at both levels.
    const auto credentialsOf = [&](const Section &section, std::string &ufrag, std::string &pwd) {
        ufrag = sessionUfrag;
        pwd = sessionPwd;
        for (std::size_t i = section.first; i < section.last; ++i) {
            if (startsWith(lines[i].text, "a=ice-ufrag:"))
                ufrag = lines[i].text.substr(12);
            else if (startsWith(lines[i].text, "a=ice-pwd:"))
                pwd = lines[i].text.substr(10);
        }
    };
    // The pointer also serves to recognise this section in the loop below, so the vector must not
    // change from here on.
    const Section *tagged = nullptr;
    for (const auto &section : sections)
        if (section.mid == bundle.front())
            tagged = &section;
    if (!tagged)
        return sdp;
    std::string ufrag, pwd;
    credentialsOf(*tagged, ufrag, pwd);
    // Both halves are needed: copying one alone would pair it with a password or fragment from
    // another section.
    if (ufrag.empty() || pwd.empty())
        return sdp;

    const std::set<std::string> members(bundle.begin(), bundle.end());
    bool changed = false;
    for (const auto &section : sections) {
        if (&section == tagged || !members.contains(section.mid))
            continue;
        // Existing lines are rewritten and none is added, so a member without credential lines
        // stays without them.
        for (std::size_t i = section.first; i < section.last; ++i) {
            std::string &text = lines[i].text;
            if (startsWith(text, "a=ice-ufrag:") && text.substr(12) != ufrag) {
                text = "a=ice-ufrag:" + ufrag;
                changed = true;
            } else if (startsWith(text, "a=ice-pwd:") && text.substr(10) != pwd) {
                text = "a=ice-pwd:" + pwd;
                changed = true;
            }
        }
    }
    if (!changed)
        return sdp;
    std::string out;
    out.reserve(sdp.size());
    for (const auto &line : lines)
        out += line.text + line.end;
    return out;
}

} // namespace veltrana::rtc
