/*
 * Checks session descriptions and ICE candidates from outside, and finds the stereo Opus section
 * of a description. The two validators return nothing when the input passes and throw RtcError
 * with a kind and a short reason at the first fault. opusSectionOf does not throw RtcError: it
 * skips what does not fit and returns nothing if no section qualifies. Numbers are range-checked
 * through one helper before they are used.
 */
#include "VeltranaPhone/rtc/SdpChecks.h"

#include "VeltranaPhone/rtc/RtcError.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

namespace veltrana::rtc {

namespace {

// Empty lines are dropped, unlike in sdpLines, so a blank line does not fail the "letter, equals
// sign" check below.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// The whole text must be a number: "80x", " 80", "+80" and empty text fail, and so does a value
// too large for long long. A minus sign does parse, so it is the lower bound that rejects
// negatives.
bool isNumber(const std::string &text, long long min, long long max)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

} // namespace

void validateSessionDescription(const std::string &sdp)
{
    const auto all = lines(sdp);
    // The emptiness test has to come first, as front() on an empty vector is undefined.
    if (all.empty() || all.front() != "v=0")
        throw RtcError(RtcError::Kind::invalidDescription, "missing v=0");
    bool hasOrigin = false;
    bool hasMedia = false;
    for (const auto &line : all) {
        // The length is tested before the second character is read. The type must be a lowercase
        // letter, but an unknown letter passes.
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
            throw RtcError(RtcError::Kind::invalidDescription, "malformed line");
        hasOrigin = hasOrigin || line[0] == 'o';
        if (line[0] == 'm') {
            std::istringstream fields(line.substr(2));
            std::string media, port, proto;
            fields >> media >> port >> proto;
            // An empty protocol means fewer than three fields. The port may carry a count, so
            // "5000/2" is checked as "5000"; port 0 is accepted.
            if (proto.empty() || !isNumber(port.substr(0, port.find('/')), 0, 65535))
                throw RtcError(RtcError::Kind::invalidDescription, "malformed media line");
            hasMedia = true;
        }
    }
    if (!hasOrigin || !hasMedia)
        throw RtcError(RtcError::Kind::invalidDescription, "missing origin or media");
}

std::optional<OpusSection> opusSectionOf(const std::string &sdp)
{
    // Per section: whether it is audio and in use (port 0 only with "a=bundle-only", as a
    // bundling offer writes its later sections), its formats, and its stereo Opus type.
    struct Section
    {
        bool audio = false;
        bool portZero = false;
        bool bundleOnly = false;
        std::vector<std::string> formats;
        std::optional<int> opus;
        std::string mid;
        std::optional<int> midExtension;
    };
    std::vector<Section> sections;
    for (const auto &line : lines(sdp)) {
        if (line.rfind("m=", 0) == 0) {
            Section section;
            std::istringstream fields(line);
            std::string media, port, proto;
            fields >> media >> port >> proto;
            // The line is read with its "m=" still on, so the first field is compared with it.
            section.audio = media == "m=audio";
            section.portZero = port == "0";
            for (std::string format; fields >> format;)
                section.formats.push_back(format);
            // Sections of every kind are stored, not just audio, because the position in this
            // vector is the m-line index returned at the end.
            sections.push_back(std::move(section));
            continue;
        }
        if (sections.empty() || !sections.back().audio)
            continue;
        Section &section = sections.back();
        if (line == "a=bundle-only") {
            section.bundleOnly = true;
        } else if (line.rfind("a=mid:", 0) == 0) {
            section.mid = line.substr(6);
        } else if (line.rfind("a=extmap:", 0) == 0) {
            std::istringstream fields(line.substr(9));
            std::string id, uri;
            fields >> id >> uri;
            id = id.substr(0, id.find('/'));
            // An id outside 1 to 14 leaves the extension unset, and the check also means stoi
            // cannot throw on it.
            if (uri == "urn:ietf:params:rtp-hdrext:sdes:mid" && isNumber(id, 1, 14))
                section.midExtension = std::stoi(id);
        } else if (line.rfind("a=rtpmap:", 0) == 0 && !section.opus) {
            std::istringstream fields(line.substr(9));
            std::string type, encoding;
            fields >> type >> encoding;
            // Encoding names are case-insensitive, so "OPUS/48000/2" counts as well; "opus/48000"
            // without the channel count does not.
            std::transform(encoding.begin(), encoding.end(), encoding.begin(), ::tolower);
            // The type must also be listed on the m= line, since a mapping alone does not offer
            // the format. The first type that fits is kept.
            if (encoding == "opus/48000/2" && isNumber(type, 0, 127)
                && std::find(section.formats.begin(), section.formats.end(), type) != section.formats.end())
                section.opus = std::stoi(type);
        }
    }
    // With video at 0, a rejected audio section with port 0 at 1 and audio on port 9 at 2, the
    // result has m-line index 2. Port 0 together with "a=bundle-only" still counts as in use.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section &section = sections[i];
        if (section.audio && section.opus && (!section.portZero || section.bundleOnly))
            return OpusSection{int(i), *section.opus, section.mid, section.midExtension};
    }
    return std::nullopt;
}

std::string candidateAttribute(const std::string &sdp)
{
    return sdp.rfind("a=", 0) == 0 ? sdp.substr(2) : sdp;
}

// The line is accepted with or without "a=". Fields after the type, such as a related address, are
// not examined.
void validateIceCandidate(const IceCandidate &candidate)
{
    const std::string line = candidateAttribute(candidate.sdp);
    // Must come before the split into fields, which treats line breaks as blanks and would not
    // notice them; inside a description the rest would become a line of its own.
    if (line.find_first_of("\r\n") != std::string::npos)
        throw RtcError(RtcError::Kind::invalidCandidate, "line break");
    if (candidate.sdpMLineIndex < 0)
        throw RtcError(RtcError::Kind::invalidCandidate, "negative m-line index");
    // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
    if (line.rfind("candidate:", 0) != 0)
        throw RtcError(RtcError::Kind::invalidCandidate, "not a candidate line");
    std::istringstream stream(line.substr(10));
    std::vector<std::string> fields;
    for (std::string field; stream >> field;)
        fields.push_back(field);
    // Fields 0 to 7 are read below, so this also guards the indexing.
    if (fields.size() < 8)
        throw RtcError(RtcError::Kind::invalidCandidate, "too few fields");
    std::string transport = fields[2];
    std::transform(transport.begin(), transport.end(), transport.begin(), ::tolower);
    static const std::vector<std::string> types = {"host", "srflx", "prflx", "relay"};
    // "candidate:1 1 UDP 2130706431 HOST 5000 typ host" passes: component 1, transport compared in
    // lowercase, a priority that fits 32 unsigned bits. The address is not parsed, so a host name
    // is accepted too.
    const bool ok = isNumber(fields[1], 1, 256) && (transport == "udp" || transport == "tcp")
                    && isNumber(fields[3], 0, 4294967295LL) && !fields[4].empty() && isNumber(fields[5], 0, 65535)
                    && fields[6] == "typ" && std::find(types.begin(), types.end(), fields[7]) != types.end();
    if (!ok)
        throw RtcError(RtcError::Kind::invalidCandidate, "malformed fields");
}

} // namespace veltrana::rtc
