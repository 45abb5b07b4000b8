/*
 * Repairs an SDP answer by comparing it with the offer, and reads from two descriptions which RTCP
 * feedback both sides agree on. Text is split into lines and grouped into m= sections. For the
 * repair, sections are paired by mid, and what the offer asks for is condensed into one record per
 * mid. Edits are first noted against the answer's own line indexes and then applied in one pass,
 * so no index shifts while sections are still being examined. The functions keep no state between
 * calls, and text that needs no edit comes back as the same string.
 */
#include "VeltranaPhone/rtc/SdpAnswerFeedback.h"

#include "VeltranaPhone/rtc/SdpLineSplit.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace veltrana::rtc {

namespace {

// The three URIs are compared as whole strings, case included; an extension written any other way
// counts as a different one and is not copied to the answer.
const char *const transportWideCc = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const char *const mediaId = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char *const absSendTime = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";

// Puts lines back together in the style of the original: one "\r\n" anywhere in it selects that
// break for the whole text, and the last line gets a break if the original ended with one. The
// lines may be more or fewer than the original had.
std::string joinLines(const std::vector<std::string> &lines, const std::string &original)
{
    const std::string separator = original.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;
    out.reserve(original.size() + 256);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || (!original.empty() && original.back() == '\n'))
            out += separator;
    }
    return out;
}

// "a=extmap:<id>[/<direction>] <uri> [<attributes>]": the id and the URI.
std::pair<std::string, std::string> extensionOf(const std::string &line)
{
    // 9 is the length of "a=extmap:", so callers must have checked that prefix first.
    // "a=extmap:3/recvonly URI" gives "3" and the URI; a line without a URI gives an empty second
    // part, which matches none of the URIs above.
    std::istringstream fields(line.substr(9));
    std::string id, uri;
    fields >> id >> uri;
    return {id.substr(0, id.find('/')), uri};
}

std::string upper(std::string text)
{
    // The character goes through unsigned char because toupper is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// "a=<attribute>:<pt> <rest>": the payload type and the rest.
std::pair<std::string, std::string> typeAndRest(const std::string &line, std::size_t prefix)
{
    // The prefix is the length of the attribute name with its colon: 7 for "a=fmtp:", 9 for
    // "a=rtpmap:", 10 for "a=rtcp-fb:". With 7, "a=fmtp:97 apt=96" gives "97" and "apt=96".
    const std::string body = line.substr(prefix);
    const auto blank = body.find(' ');
    if (blank == std::string::npos)
        return {body, {}};
    return {body.substr(0, blank), body.substr(blank + 1)};
}

// Format parameters "k=v;k=v" in their order.
std::vector<std::pair<std::string, std::string>> parameters(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ';');) {
        // Drops the blanks that follow a semicolon, as in "a=1; b=2". For an item of blanks alone
        // the search gives npos, which erases the whole item, and the next check skips it.
        item.erase(0, item.find_first_not_of(' '));
        if (item.empty())
            continue;
        const auto equals = item.find('=');
        // Splits at the first equals sign, so a value that itself holds "=", such as base64
        // padding, stays whole. A bare key gets an empty value.
        out.emplace_back(item.substr(0, equals), equals == std::string::npos ? std::string() : item.substr(equals + 1));
    }
    return out;
}

// One m= section as a range of line indexes, so it is meaningful only together with the line
// vector it was made from.
struct Section
{
    std::size_t first = 0, end = 0; // [m= line, next m= line)
    std::string media;
    std::string mid;
    std::vector<std::string> types;
};

// Lines ahead of the first m= line belong to no section and are passed over; a description without
// media gives an empty result.
std::vector<Section> sectionsOf(const std::vector<std::string> &lines)
{
    std::vector<Section> sections;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "m=")) {
            if (!sections.empty())
                sections.back().end = i;
            // The end starts as the end of the text and is pulled back when another m= line turns
            // up, so the last section needs no extra step after the loop.
            Section section{i, lines.size(), {}, {}, {}};
            std::istringstream fields(lines[i].substr(2));
            std::string port, proto;
            // Port and protocol are read just to step over them; what is left on the line are the
            // payload types.
            fields >> section.media >> port >> proto;
            for (std::string type; fields >> type;)
                section.types.push_back(type);
            sections.push_back(section);
        } else if (!sections.empty() && startsWith(lines[i], "a=mid:")) {
            sections.back().mid = lines[i].substr(6);
        }
    }
    return sections;
}

// What one offered section asks for that the answer may keep.
struct OfferedSection
{
    std::vector<std::string> extensions;       // "a=extmap:<id> <uri>"
    std::set<std::string> rembTypes;           // payload types with "goog-remb"
    std::set<std::string> transportCcTypes;    // payload types with "transport-cc"
    bool reducedSize = false;
    std::map<std::string, std::string> formats; // payload type -> its format parameters
};

std::map<std::string, OfferedSection> offeredSections(const std::vector<std::string> &lines)
{
    std::map<std::string, OfferedSection> offered;
    for (const Section &section : sectionsOf(lines)) {
        // The answer's sections are looked up by mid, so a section without one could not be paired
        // and is left out. This also means the map holds no empty key.
        if (section.mid.empty())
            continue;
        OfferedSection &out = offered[section.mid];
        for (std::size_t i = section.first + 1; i < section.end; ++i) {
            const std::string &line = lines[i];
            if (startsWith(line, "a=extmap:")) {
                const auto [id, uri] = extensionOf(line);
                // The line is built anew from id and URI, so a direction or attributes in the
                // offer are not carried over: "a=extmap:3/sendonly URI" is kept as "a=extmap:3
                // URI".
                if (uri == transportWideCc || uri == mediaId || uri == absSendTime)
                    out.extensions.push_back("a=extmap:" + id + " " + uri);
            } else if (startsWith(line, "a=rtcp-fb:")) {
                // The whole rest must match, so feedback such as "nack pli" is ignored here.
                const auto [type, rest] = typeAndRest(line, 10);
                if (rest == "goog-remb")
                    out.rembTypes.insert(type);
                else if (rest == "transport-cc")
                    out.transportCcTypes.insert(type);
            } else if (line == "a=rtcp-rsize") {
                out.reducedSize = true;
            } else if (startsWith(line, "a=fmtp:")) {
                const auto [type, rest] = typeAndRest(line, 7);
                out.formats[type] = rest;
            }
        }
    }
    return offered;
}

// The H.264 parameters an answer must take from the offer.
const char *const h264Agreed[] = {"profile-level-id", "packetization-mode"};

// Takes the answer's parameters and forces the two agreed keys to the offer's state: replaced,
// added or erased. Answered
// "profile-level-id=42c01f;packetization-mode=1;level-asymmetry-allowed=1" against offered
// "profile-level-id=42e01f" gives "profile-level-id=42e01f;level-asymmetry-allowed=1". Other keys
// of the offer are not copied. The result may be empty, which the caller has to handle.
std::string withAgreedH264(const std::string &answered, const std::string &offered)
{
    auto mine = parameters(answered);
    const auto theirs = parameters(offered);
    for (const char *key : h264Agreed) {
        const auto wanted = std::find_if(theirs.begin(), theirs.end(), [&](const auto &p) { return p.first == key; });
        // Searched again for each key, because the erase or push_back of an earlier round
        // invalidates iterators into the vector.
        auto have = std::find_if(mine.begin(), mine.end(), [&](const auto &p) { return p.first == key; });
        if (wanted == theirs.end()) {
            // An offer without it means the default (packetization mode 0, Baseline 1.0 — RFC
            // 6184): an answer naming another would no longer match.
            if (have != mine.end())
                mine.erase(have);
        } else if (have == mine.end()) {
            mine.push_back(*wanted);
        } else {
            have->second = wanted->second;
        }
    }
    std::string out;
    // A key with an empty value is written without "=", the way a bare parameter was read.
    for (const auto &[key, value] : mine)
        out += (out.empty() ? "" : ";") + key + (value.empty() ? "" : "=" + value);
    return out;
}

} // namespace

std::string withOfferedFeedback(const std::string &answer, const std::string &offer)
{
    const auto offered = offeredSections(sdpLines(offer));
    if (offered.empty())
        return answer;
    const auto lines = sdpLines(answer);

    std::map<std::size_t, std::vector<std::string>> additions; // after a line of the answer
    std::map<std::size_t, std::string> replacements;
    std::set<std::size_t> removals;
    // An answer section without a mid looks up an empty key, which offeredSections does not store,
    // so it is left alone just like one whose mid the offer lacks.
    for (const Section &section : sectionsOf(lines)) {
        const auto found = offered.find(section.mid);
        if (found == offered.end())
            continue;
        const OfferedSection &asked = found->second;
        // The section's lines as a set, for finding out whether an exact feedback line is already
        // there before adding it.
        std::set<std::string> present(lines.begin() + long(section.first), lines.begin() + long(section.end));
        // A matched section has an "a=mid:" line, so the loop below replaces this starting value
        // and new extensions land right after the mid.
        std::size_t midLine = section.first;
        std::optional<std::size_t> passwordLine;
        bool iceOptions = false;
        std::map<std::string, std::string> encodings; // answered payload type -> encoding name
        std::map<std::string, std::size_t> fmtpLines;
        for (std::size_t i = section.first; i < section.end; ++i) {
            const std::string &line = lines[i];
            if (startsWith(line, "a=mid:"))
                midLine = i;
            else if (startsWith(line, "a=ice-pwd:"))
                passwordLine = i;
            else if (startsWith(line, "a=ice-options:"))
                iceOptions = true;
            else if (line == "a=rtcp-rsize" && !asked.reducedSize)
                removals.insert(i);
            else if (startsWith(line, "a=rtpmap:")) {
                const auto [type, rest] = typeAndRest(line, 9);
                // Encoding names are case-insensitive in SDP: "h264/90000" becomes "H264", the
                // form compared further down.
                encodings[type] = upper(rest.substr(0, rest.find('/')));
            } else if (startsWith(line, "a=fmtp:"))
                fmtpLines[typeAndRest(line, 7).first] = i;
        }
        // An extension counts as answered by its URI, whatever id the answer gave it; adding it
        // again would name the same extension twice in one section.
        for (const auto &extension : asked.extensions) {
            const std::string uri = extension.substr(extension.find(' ') + 1);
            const bool answered = std::any_of(present.begin(), present.end(), [&](const std::string &line) {
                return startsWith(line, "a=extmap:") && extensionOf(line).second == uri;
            });
            if (!answered)
                additions[midLine].push_back(extension);
        }
        // Any existing ice-options line prevents the addition, whatever options it lists. Without
        // a password line the section has no credentials of its own, and nothing is added.
        if (passwordLine && !iceOptions)
            additions[*passwordLine].push_back("a=ice-options:trickle");
        for (const auto &type : section.types) {
            // After the payload type's own lines, so it reads with them.
            std::size_t after = section.end - 1;
            // The blank after the type matters: without it, type 9 would also match the lines of
            // type 96. A type with neither kind of line keeps the section's last line as its
            // anchor.
            for (std::size_t i = section.first; i < section.end; ++i)
                if (startsWith(lines[i], "a=rtpmap:" + type + " ") || startsWith(lines[i], "a=rtcp-fb:" + type + " "))
                    after = i;
            // New lines for one anchor are written in the order they are pushed: REMB, then
            // transport-cc, then any format parameters.
            const std::string remb = "a=rtcp-fb:" + type + " goog-remb";
            if (asked.rembTypes.contains(type) && !present.contains(remb))
                additions[after].push_back(remb);
            // webrtcbin sees no transport-wide extension (ours writes that feedback) and so
            // answers none of it.
            const std::string transportCcFeedback = "a=rtcp-fb:" + type + " transport-cc";
            if (asked.transportCcTypes.contains(type) && !present.contains(transportCcFeedback))
                additions[after].push_back(transportCcFeedback);
            const auto encoding = encodings.find(type);
            if (encoding == encodings.end() || encoding->second != "H264")
                continue;
            // An offer without format parameters for this type counts as empty text, which makes
            // withAgreedH264 erase both agreed keys from the answer.
            const auto offeredFormat = asked.formats.find(type);
            const std::string theirs = offeredFormat == asked.formats.end() ? std::string() : offeredFormat->second;
            if (const auto line = fmtpLines.find(type); line != fmtpLines.end()) {
                const std::string agreed = withAgreedH264(typeAndRest(lines[line->second], 7).second, theirs);
                const std::string rewritten = "a=fmtp:" + type + " " + agreed;
                // With no parameter left, the line would be a bare "a=fmtp:" and a type, so it is
                // taken out. An unchanged line is not recorded, which lets the early return below
                // apply.
                if (agreed.empty())
                    removals.insert(line->second);
                else if (rewritten != lines[line->second])
                    replacements[line->second] = rewritten;
            } else if (const std::string agreed = withAgreedH264({}, theirs); !agreed.empty()) {
                // The answer had no format line for this type, so the new one holds just the
                // agreed keys that the offer names, profile-level-id first.
                additions[after].push_back("a=fmtp:" + type + " " + agreed);
            }
        }
    }
    // Returning the input avoids joinLines, which would make mixed line breaks uniform.
    if (additions.empty() && replacements.empty() && removals.empty())
        return answer;

    std::vector<std::string> out;
    out.reserve(lines.size() + 16);
    // Additions are looked up even when their anchor line is removed, since a section's last line
    // can be both, for example an "a=rtcp-rsize" the offer lacks. Indexes refer to the answer as
    // it was split, not to the growing output.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!removals.contains(i))
            out.push_back(replacements.contains(i) ? replacements[i] : lines[i]);
        if (const auto added = additions.find(i); added != additions.end())
            out.insert(out.end(), added->second.begin(), added->second.end());
    }
    return joinLines(out, answer);
}

// Drops the extension from every section, whatever its id or direction. withOfferedFeedback copies
// extensions from the offer it is given, so it can restore this one just from an offer that still
// has the line, not from a result of this function.
std::string withoutTransportWideCc(const std::string &sdp)
{
    auto lines = sdpLines(sdp);
    const auto before = lines.size();
    std::erase_if(lines, [](const std::string &line) {
        return startsWith(line, "a=extmap:") && extensionOf(line).second == transportWideCc;
    });
    return lines.size() == before ? sdp : joinLines(lines, sdp);
}

// Reads both descriptions with the same scan, then keeps what both sides name. The order of the
// arguments matters: the ids returned are the remote side's.
ReceiverRtcpSettings receiverRtcpSettings(const std::string &local, const std::string &remote)
{
    struct Video
    {
        std::optional<int> transportWideCcId;
        std::optional<int> absSendTimeId;
        bool remb = false;
        // Every audio and video section says a=rtcp-rsize: the bundle's one RTP session sends
        // for all of them.
        bool reducedSize = true;
    };
    // Gives ids from 1 to 255; 0, 256 and text that stoi rejects by throwing become no id, as if
    // the extension were not named.
    const auto idOf = [](const std::string &id) -> std::optional<int> {
        try {
            const int value = std::stoi(id);
            if (value > 0 && value < 256)
                return value;
        } catch (const std::exception &) {
        }
        return std::nullopt;
    };
    const auto videoOf = [&idOf](const std::string &sdp) {
        Video video;
        bool inVideo = false, seenVideo = false, inMedia = false, sectionReduced = false, anyMedia = false;
        // Settles the section just finished, so it must run before the flags are reset for the
        // next one, and once more after the loop for the last. An application section has inMedia
        // false and so cannot spoil the agreement.
        const auto endSection = [&] {
            if (inMedia && !sectionReduced)
                video.reducedSize = false;
        };
        for (const auto &line : sdpLines(sdp)) {
            if (startsWith(line, "m=")) {
                endSection();
                inMedia = startsWith(line, "m=video") || startsWith(line, "m=audio");
                anyMedia = anyMedia || inMedia;
                sectionReduced = false;
                // The first video section is the one our feedback speaks for.
                inVideo = !seenVideo && startsWith(line, "m=video");
                seenVideo = seenVideo || inVideo;
            } else if (inMedia && line == "a=rtcp-rsize") {
                sectionReduced = true;
            } else if (inVideo && startsWith(line, "a=extmap:")) {
                const auto [id, uri] = extensionOf(line);
                if (uri == transportWideCc)
                    video.transportWideCcId = idOf(id);
                else if (uri == absSendTime)
                    video.absSendTimeId = idOf(id);
            } else if (inVideo && startsWith(line, "a=rtcp-fb:") && typeAndRest(line, 10).second == "goog-remb") {
                video.remb = true;
            }
        }
        endSection();
        // The flag starts out true and is just cleared along the way, so a description without
        // audio or video would otherwise claim reduced size.
        video.reducedSize = video.reducedSize && anyMedia;
        return video;
    };
    const Video ours = videoOf(local);
    const Video theirs = videoOf(remote);
    ReceiverRtcpSettings settings;
    if (ours.transportWideCcId && theirs.transportWideCcId)
        settings.transportWideCcId = theirs.transportWideCcId;
    if (ours.absSendTimeId && theirs.absSendTimeId)
        settings.absSendTimeId = theirs.absSendTimeId;
    // Has to come after the transport-wide id is settled, because REMB gives way to it. If both
    // sides name both, the id is set and remb is false.
    settings.remb = ours.remb && theirs.remb && !settings.transportWideCcId;
    settings.reducedSize = ours.reducedSize && theirs.reducedSize;
    return settings;
}

} // namespace veltrana::rtc
