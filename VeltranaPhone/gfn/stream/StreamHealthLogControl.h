#pragma once

#include <QString>
#include <QStringList>

namespace veltrana {

// The process's stream health log as a stream opens, annotates and closes it (the statistics
// write its rows through their own interface).
class StreamHealthLogControl
{
public:
    virtual ~StreamHealthLogControl() = default;
    // Closes a log that is still open and starts one whose header carries `context`.
    virtual void start(const QStringList &context, int fps) = 0;
    virtual void logEvent(const QString &text) = 0;
    virtual void stop() = 0;
};

} // namespace veltrana
