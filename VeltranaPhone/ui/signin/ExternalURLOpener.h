#pragma once

#include <QUrl>

namespace veltrana {

// Hands an address to the desktop (a web address opens in the browser). Behind an interface so
// tests see what would have opened without starting a browser.
class ExternalURLOpener
{
public:
    virtual ~ExternalURLOpener() = default;
    virtual void open(const QUrl &url) = 0;
};

class DesktopURLOpener final : public ExternalURLOpener
{
public:
    void open(const QUrl &url) override;
};

// Only a well-formed https address with a host may leave the app: a service-supplied text must
// not make the desktop run a file, a custom scheme or plain http.
[[nodiscard]] bool isOpenableWebAddress(const QUrl &url);

} // namespace veltrana
