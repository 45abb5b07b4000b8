#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace veltrana::rtc {

// The connection's event log: one line per event, stopped silently at the size cap so a long
// stream cannot fill the disk. Carries states and candidate types, never ICE credentials.
class RtcEventLogWriter
{
public:
    bool start(const std::string &path, std::int64_t maxBytes);
    void stop();
    void append(const std::string &event, const std::string &detail = {});
    [[nodiscard]] bool isOpen() const;

private:
    mutable std::mutex m_mutex;
    std::ofstream m_file;
    std::int64_t m_maxBytes = 0;
    std::int64_t m_written = 0;
};

} // namespace veltrana::rtc
