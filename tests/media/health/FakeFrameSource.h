#pragma once

#include <QObject>

namespace veltrana::testing {

// Stands in for the stream's window: it only announces frame swaps.
class FakeFrameSource : public QObject
{
    Q_OBJECT

signals:
    void frameSwapped();
};

} // namespace veltrana::testing
