#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace veltrana::rtc {

// The connection's event log: one compact JSON object per line, {"event":…,"t":<Unix ms>,
// "detail":…}, stopped silently at the size cap so a long stream cannot fill the disk. Carries
// states and candidate types, never ICE credentials.
class RtcEventLogWriter
{
public:
    bool start(const std::string &path, std::int64_t maxBytes);
    void stop();
    void append(const std::string &event, const std::string &detail = {});
    // A record the owner formed itself (statistics, say). Must be one line; others are dropped.
    void appendLine(const std::string &line);
    [[nodiscard]] bool isOpen() const;

private:
    void write(std::string line);

    mutable std::mutex m_mutex;
    std::ofstream m_file;
    std::int64_t m_maxBytes = 0;
    std::int64_t m_written = 0;
};

} // namespace veltrana::rtc
