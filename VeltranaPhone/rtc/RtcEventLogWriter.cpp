/*
 * Appends JSON records to a file, one per line, up to a byte cap. append forms a record and
 * appendLine takes a finished one; both end in write, which checks the cap and flushes under the
 * mutex. Until start has opened a file, records are dropped.
 */
#include "VeltranaPhone/rtc/RtcEventLogWriter.h"

#include <chrono>

namespace veltrana::rtc {

namespace {

std::string jsonString(const std::string &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

bool RtcEventLogWriter::start(const std::string &path, std::int64_t maxBytes)
{
    std::lock_guard lock(m_mutex);
    // Opening a stream that is already open fails, so a previous log is closed first.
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
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string line = "{\"event\":" + jsonString(event) + ",\"t\":" + std::to_string(ms);
    if (!detail.empty())
        line += ",\"detail\":" + jsonString(detail);
    line += "}";
    write(std::move(line));
}

void RtcEventLogWriter::appendLine(const std::string &line)
{
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
        return;
    write(line);
}

void RtcEventLogWriter::write(std::string line)
{
    line += '\n';
    std::lock_guard lock(m_mutex);
    // Lines are written whole or not at all; after a long one is dropped, a shorter one may still
    // fit.
    if (!m_file.is_open() || m_written + std::int64_t(line.size()) > m_maxBytes)
        return;
    m_file << line;
    m_file.flush();
    m_written += std::int64_t(line.size());
}

} // namespace veltrana::rtc
