#include "VeltranaPhone/rtc/RtcEventLogWriter.h"

#include <chrono>

namespace veltrana::rtc {

bool RtcEventLogWriter::start(const std::string &path, std::int64_t maxBytes)
{
    std::lock_guard lock(m_mutex);
    m_file.close();
    m_file.open(path, std::ios::out | std::ios::trunc);
    m_maxBytes = maxBytes;
    m_written = 0;
    return m_file.is_open();
}

void RtcEventLogWriter::stop()
{
    std::lock_guard lock(m_mutex);
    m_file.close();
}

bool RtcEventLogWriter::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_file.is_open();
}

void RtcEventLogWriter::append(const std::string &event, const std::string &detail)
{
    std::lock_guard lock(m_mutex);
    if (!m_file.is_open())
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string line = std::to_string(ms) + " " + event + (detail.empty() ? "" : " " + detail) + "\n";
    if (m_written + std::int64_t(line.size()) > m_maxBytes)
        return;
    m_file << line;
    m_file.flush();
    m_written += std::int64_t(line.size());
}

} // namespace veltrana::rtc
