#pragma once

#include <QObject>

namespace veltrana {

// SDL's virtual joysticks change only when their owner sets a value: no device node tells a
// waiting hub. Their owner announces every change here instead, from any thread, and hubs that
// wait for input pump on it.
class VirtualControllerInput final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static VirtualControllerInput &shared();

    void announce() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

} // namespace veltrana
