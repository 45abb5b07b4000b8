#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRTCEvent.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace veltrana::xbox {

// What the transport writes its connection milestones to.
class XboxCloudRTCEventLogging
{
public:
    virtual ~XboxCloudRTCEventLogging() = default;
    virtual void append(XboxCloudRTCEvent event) = 0;
    virtual void close() = 0;
};

inline constexpr qint64 xboxRTCEventLogMaximumFileBytes = 1'048'576;
inline constexpr qint64 xboxRTCEventLogRetainedFileCount = 2;

// One stream's connection milestones as JSON lines ({"event":"media_connected","timestamp":
// "2026-01-01T00:00:00Z"}), one file per logged connection, never larger than the size limit: the
// line that would cross it is dropped and the file closed. Appends never fail the caller; a failed
// write is logged and closes the file. Main thread.
class XboxCloudRedactedRTCEventLog final : public XboxCloudRTCEventLogging
{
public:
    XboxCloudRedactedRTCEventLog(std::optional<QString> directory, qint64 maximumFileBytes, qint64 retainedFileCount,
                                 NowFunction now, UUIDFunction makeIdentifier);
    ~XboxCloudRedactedRTCEventLog() override;

    XboxCloudRedactedRTCEventLog(const XboxCloudRedactedRTCEventLog &) = delete;
    XboxCloudRedactedRTCEventLog &operator=(const XboxCloudRedactedRTCEventLog &) = delete;

    // The cache folder's "XboxRTCEventLogs", 1 MiB per file, two files kept, the system clock.
    [[nodiscard]] static std::unique_ptr<XboxCloudRedactedRTCEventLog> makeProduction(const FileLocations &locations);

    // Closes any open file, makes the folder, keeps only the newest older logs so that with the
    // new one there are `retainedFileCount`, and opens a new file for connection `generation`.
    // False (logged) without a folder or when it cannot be made or the file cannot be opened.
    bool open(std::uint64_t generation);

    void append(XboxCloudRTCEvent event) override;
    void close() override;

    [[nodiscard]] bool hasOpenFile() const { return m_fileHandle != nullptr; }
    [[nodiscard]] qint64 writtenByteCount() const { return m_writtenByteCount; }
    [[nodiscard]] const std::optional<QString> &activeURL() const { return m_activeURL; }
    // The connection generation whose milestones the open file holds.
    [[nodiscard]] const std::optional<std::uint64_t> &loggedGeneration() const { return m_loggedGeneration; }
    [[nodiscard]] const std::optional<QString> &directory() const { return m_directory; }
    [[nodiscard]] qint64 maximumFileBytes() const { return m_maximumFileBytes; }
    [[nodiscard]] qint64 retainedFileCount() const { return m_retainedFileCount; }

    // One encoded line, line feed included.
    [[nodiscard]] static QByteArray encodedLine(XboxCloudRTCEvent event, const QDateTime &timestamp);
    // "xbox-rtc-2026-01-31T18-04-05Z-<UPPER-CASE UUID>.jsonl"
    [[nodiscard]] static QString fileName(const QDateTime &start, const QUuid &identifier);

private:
    bool pruneOlderLogs() const;

    const std::optional<QString> m_directory;
    const qint64 m_maximumFileBytes;
    const qint64 m_retainedFileCount;
    const NowFunction m_now;
    const UUIDFunction m_makeIdentifier;
    std::unique_ptr<QFile> m_fileHandle;
    qint64 m_writtenByteCount = 0;
    std::optional<QString> m_activeURL;
    std::optional<std::uint64_t> m_loggedGeneration;
};

} // namespace veltrana::xbox
