/*
 * Reads which video codecs an offer lists, picks one, and cuts the offer down to it. The three
 * public functions form a chain: offeredVideoCodecs gives the names, chooseVideoCodec selects from
 * them, and withOnlyVideoCodec rewrites the offer for the selected name. They rely on one spelling
 * of codec names, uppercase with aliases folded, and look at the first video section of the
 * description. An offer whose video section is missing or has port 0 gives no codecs and is not
 * rewritten.
 */
#include "VeltranaPhone/rtc/SdpVideoCodecs.h"

#include "VeltranaPhone/rtc/SdpLineSplit.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace veltrana::rtc {

namespace {

// Makes names comparable: "vp8" becomes "VP8", "hevc" becomes "H265" and "AV1X" becomes "AV1".
// Both offered and decodable names pass through here.
std::string codecName(std::string encoding)
{
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (encoding == "HEVC")
        return "H265";
    if (encoding == "AV1X")
        return "AV1";
    return encoding;
}

// Retransmission and error correction formats are listed like codecs but carry no video by
// themselves. The name must already be in the form codecName gives.
bool isCodec(const std::string &name)
{
    return name != "RTX" && name != "RED" && name != "ULPFEC" && name != "FLEXFEC-03" && name != "FLEXFEC";
}

// The payload type an attribute line of a format names ("a=rtpmap:96 ...", "a=fmtp:96 ...",
// "a=rtcp-fb:96 ..."), or none.
std::optional<std::string> typeOf(const std::string &line)
{
    // For a line with a blank right after the colon the result is an empty string, not none;
    // callers must tell the two apart.
    for (const char *prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
        if (startsWith(line, prefix)) {
            const std::string body = line.substr(std::string(prefix).size());
            return body.substr(0, body.find(' '));
        }
    }
    return std::nullopt;
}

// Formats keeps the order of the m= line, while the maps are filled from attribute lines and may
// name types that the m= line does not list.
struct VideoSection
{
    std::size_t mline = 0, end = 0;
    std::vector<std::string> formats;
    std::map<std::string, std::string> codecOfType; // from "a=rtpmap:"
    std::map<std::string, std::string> associatedOf; // RTX type -> "apt" type
    bool rejected = false;
};

std::optional<VideoSection> firstVideoSection(const std::vector<std::string> &lines)
{
    std::optional<VideoSection> video;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (startsWith(line, "m=")) {
            // A further m= line of any kind ends the section. If none follows, the end stays at
            // the end of the text, as set below.
            if (video) {
                video->end = i;
                return video;
            }
            if (!startsWith(line, "m=video"))
                continue;
            video.emplace();
            video->mline = i;
            video->end = lines.size();
            std::istringstream fields(line.substr(2));
            std::string media, port, proto;
            fields >> media >> port >> proto;
            video->rejected = port == "0";
            for (std::string format; fields >> format;)
                video->formats.push_back(format);
            continue;
        }
        if (!video)
            continue;
        // A format's type runs from the colon to the first blank, as the narrowing below and the
        // stack read it: a line with a blank after the colon names no format.
        const auto type = typeOf(line);
        if (!type || type->empty())
            continue;
        if (startsWith(line, "a=rtpmap:")) {
            // Skips the prefix and the type: "a=rtpmap:96 VP8/90000" leaves " VP8/90000", of which
            // "VP8" is stored.
            std::istringstream fields(line.substr(std::string("a=rtpmap:").size() + type->size()));
            std::string encoding;
            fields >> encoding;
            video->codecOfType[*type] = codecName(encoding.substr(0, encoding.find('/')));
        } else if (startsWith(line, "a=fmtp:")) {
            const auto apt = line.find("apt=");
            // In "a=fmtp:97 apt=96;rtx-time=3000", apt is at 10 and the semicolon at 16, so 16 -
            // 10 - 4 = 2 characters are taken: "96". With no delimiter the count wraps to a very
            // large number and substr stops at the end of the line.
            if (apt != std::string::npos)
                video->associatedOf[*type] = line.substr(apt + 4, line.find_first_of("; ", apt) - apt - 4);
        }
    }
    return video;
}

} // namespace

std::vector<std::string> offeredVideoCodecs(const std::string &offer)
{
    std::vector<std::string> codecs;
    const auto video = firstVideoSection(sdpLines(offer));
    if (!video || video->rejected)
        return codecs;
    for (const auto &format : video->formats) {
        // A format without an "a=rtpmap:" line has no name to go by and is skipped.
        const auto found = video->codecOfType.find(format);
        if (found == video->codecOfType.end() || !isCodec(found->second))
            continue;
        // One codec may have several formats, such as H264 with different profiles; it is listed
        // once, at its first place in the offer's order of preference.
        if (std::find(codecs.begin(), codecs.end(), found->second) == codecs.end())
            codecs.push_back(found->second);
    }
    return codecs;
}

// The preferred codec wins if it is both offered and decodable; otherwise the first decodable one
// in the offer's order does. With VP8 and H265 offered and both decodable, "hevc" gives H265 and
// "av1" gives VP8. The offered names must already be in codecName's form, as offeredVideoCodecs
// returns them.
std::optional<std::string> chooseVideoCodec(const std::vector<std::string> &offered, const std::string &preferred,
                                            const std::vector<std::string> &decodable)
{
    std::set<std::string> known;
    for (const auto &name : decodable)
        known.insert(codecName(name));
    const auto canDecode = [&](const std::string &codec) { return known.contains(codec); };
    const std::string wanted = codecName(preferred);
    if (!wanted.empty() && canDecode(wanted) && std::find(offered.begin(), offered.end(), wanted) != offered.end())
        return wanted;
    for (const auto &codec : offered)
        if (canDecode(codec))
            return codec;
    return std::nullopt;
}

// The codec is compared as it is given, so it must be in codecName's form; the result of
// chooseVideoCodec is.
std::string withOnlyVideoCodec(const std::string &offer, const std::string &codec)
{
    const auto lines = sdpLines(offer);
    const auto video = firstVideoSection(lines);
    if (!video || video->rejected)
        return offer;
    std::set<std::string> kept;
    for (const auto &[type, name] : video->codecOfType)
        if (name == codec)
            kept.insert(type);
    // Without this, a codec the offer lacks would leave an m= line with no formats at all.
    if (kept.empty())
        return offer;
    // A retransmission format stays if it belongs to a kept type. With 96 VP8, 97 its RTX, 98 H264
    // and 99 its RTX, choosing H264 keeps 98 and 99.
    std::set<std::string> retransmission;
    for (const auto &[type, associated] : video->associatedOf)
        if (kept.contains(associated) && video->codecOfType.contains(type) && video->codecOfType.at(type) == "RTX")
            retransmission.insert(type);

    std::string mline;
    {
        std::istringstream fields(lines[video->mline]);
        std::string media, port, proto;
        fields >> media >> port >> proto;
        mline = media + " " + port + " " + proto;
    }
    // Chosen formats come first and their retransmission formats after them, each group in the
    // offer's order. Formats in neither group, including RED and ULPFEC, drop off the line.
    for (const auto &format : video->formats)
        if (kept.contains(format))
            mline += " " + format;
    for (const auto &format : video->formats)
        if (retransmission.contains(format))
            mline += " " + format;

    const std::string separator = offer.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == video->mline) {
            line = mline;
        } else if (i > video->mline && i < video->end) {
            // Lines that name no format, such as "a=mid:", give no type and pass through.
            // Attribute lines of dropped formats have to go along with their entry on the m= line,
            // or they would describe formats no longer offered.
            const auto type = typeOf(line);
            // A wildcard ("a=rtcp-fb:* nack") holds for the formats kept too.
            if (type && *type != "*" && !kept.contains(*type) && !retransmission.contains(*type))
                continue;
        }
        out += line;
        // The last line gets a break if the offer ended with one.
        if (i + 1 < lines.size() || (!offer.empty() && offer.back() == '\n'))
            out += separator;
    }
    return out;
}

} // namespace veltrana::rtc
