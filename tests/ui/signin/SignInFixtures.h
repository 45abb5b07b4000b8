#pragma once

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPIClient.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"

#include <QList>

namespace veltrana::testing {

// Records what would have opened in the desktop's browser.
class RecordingOpener final : public ExternalURLOpener
{
public:
    void open(const QUrl &url) override { opened << url; }
    QList<QUrl> opened;
};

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
