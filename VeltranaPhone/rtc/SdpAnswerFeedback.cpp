#include "VeltranaPhone/rtc/SdpAnswerFeedback.h"

#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace veltrana::rtc {

namespace {

const char *const transportWideCc = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// What one offered section asks for that the answer may keep.
struct OfferedSection
{
    std::vector<std::string> extensions; // whole "a=extmap:" lines
    std::set<std::string> rembTypes;     // payload types with "goog-remb"
};

std::map<std::string, OfferedSection> offeredSections(const std::string &offer)
{
    std::map<std::string, OfferedSection> sections;
    std::string mid;
    OfferedSection current;
    bool inSection = false;
    const auto finish = [&] {
        if (inSection && !mid.empty())
            sections[mid] = current;
        mid.clear();
        current = {};
    };
    for (const auto &line : splitLines(offer)) {
        if (startsWith(line, "m=")) {
            finish();
            inSection = true;
        } else if (!inSection) {
            continue;
        } else if (startsWith(line, "a=mid:")) {
            mid = line.substr(6);
        } else if (startsWith(line, "a=extmap:")) {
            // "a=extmap:<id>[/<direction>] <uri> [<attributes>]"
            std::istringstream fields(line.substr(9));
            std::string id, uri;
            fields >> id >> uri;
            if (uri == transportWideCc)
                current.extensions.push_back("a=extmap:" + id.substr(0, id.find('/')) + " " + uri);
        } else if (startsWith(line, "a=rtcp-fb:")) {
            std::istringstream fields(line.substr(10));
            std::string type, feedback;
            fields >> type >> feedback;
            if (feedback == "goog-remb")
                current.rembTypes.insert(type);
        }
    }
    finish();
    return sections;
}

} // namespace

std::string withOfferedFeedback(const std::string &answer, const std::string &offer)
{
    const auto offered = offeredSections(offer);
    if (offered.empty())
        return answer;
    const std::string separator = answer.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const auto lines = splitLines(answer);

    // Sections of the answer as [first line, end) with their mid and payload types.
    struct Section
    {
        std::size_t first, end;
        std::string mid;
        std::vector<std::string> types;
    };
    std::vector<Section> sections;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "m=")) {
            if (!sections.empty())
                sections.back().end = i;
            Section section{i, lines.size(), {}, {}};
            std::istringstream fields(lines[i]);
            std::string media, port, proto;
            fields >> media >> port >> proto;
            for (std::string type; fields >> type;)
                section.types.push_back(type);
            sections.push_back(section);
        } else if (!sections.empty() && startsWith(lines[i], "a=mid:")) {
            sections.back().mid = lines[i].substr(6);
        }
    }

    // Lines to add after a given line of the answer.
    std::map<std::size_t, std::vector<std::string>> additions;
    for (const auto &section : sections) {
        const auto found = offered.find(section.mid);
        if (found == offered.end())
            continue;
        std::set<std::string> present(lines.begin() + long(section.first), lines.begin() + long(section.end));
        std::size_t midLine = section.first;
        for (std::size_t i = section.first; i < section.end; ++i)
            if (startsWith(lines[i], "a=mid:"))
                midLine = i;
        for (const auto &extension : found->second.extensions) {
            const std::string uri = extension.substr(extension.find(' ') + 1);
            bool answered = false;
            for (const auto &line : present)
                answered = answered || (startsWith(line, "a=extmap:") && line.find(" " + uri) != std::string::npos);
            if (!answered)
                additions[midLine].push_back(extension);
        }
        for (const auto &type : section.types) {
            const std::string remb = "a=rtcp-fb:" + type + " goog-remb";
            if (!found->second.rembTypes.contains(type) || present.contains(remb))
                continue;
            // After the payload type's own lines, so it reads with them.
            std::size_t after = section.end - 1;
            for (std::size_t i = section.first; i < section.end; ++i)
                if (startsWith(lines[i], "a=rtpmap:" + type + " ") || startsWith(lines[i], "a=rtcp-fb:" + type + " "))
                    after = i;
            additions[after].push_back(remb);
        }
    }
    if (additions.empty())
        return answer;

    std::string out;
    out.reserve(answer.size() + 256);
    const bool endsWithBreak = !answer.empty() && answer.back() == '\n';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        const auto added = additions.find(i);
        if (i + 1 < lines.size() || endsWithBreak || added != additions.end())
            out += separator;
        if (added != additions.end())
            for (const auto &line : added->second)
                out += line + separator;
    }
    return out;
}

} // namespace veltrana::rtc
