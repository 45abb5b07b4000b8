#pragma once

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPIClient.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"

#include <QList>
#include <QQuickItem>

namespace veltrana::testing {

// Records what would have opened in the desktop's browser.
class RecordingOpener final : public ExternalURLOpener
{
public:
    void open(const QUrl &url) override { opened << url; }
    QList<QUrl> opened;
};

// An item by its objectName through the visual tree: repeater delegates are not QObject
// children of the screen that shows them.
inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

inline const QString sampleCompleteAddress = QStringLiteral("https://login.example/device?user_code=ABCD1234");

inline DeviceFlowResponse sampleDeviceCode(QString complete = sampleCompleteAddress)
{
    DeviceFlowResponse flow;
    flow.userCode = QStringLiteral("ABCD1234");
    flow.deviceCode = QStringLiteral("device-1");
    flow.verificationUri = QStringLiteral("https://login.example/device");
    flow.verificationUriComplete = std::move(complete);
    flow.expiresIn = 600;
    flow.interval = 5;
    return flow;
}

} // namespace veltrana::testing
