#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace veltrana::rtc {

// The lines of an SDP text without their line breaks ("\r\n" or "\n"), empty ones kept.
[[nodiscard]] inline std::vector<std::string> sdpLines(const std::string &text)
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

[[nodiscard]] inline bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace veltrana::rtc
