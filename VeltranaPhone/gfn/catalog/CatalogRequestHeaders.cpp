/*
 * Writes the client's identity and the caller's token into a request from one table shared by both
 * kinds of client. The two public functions only choose the kind, which changes three entries:
 * Accept, nv-client-type and nv-client-streamer.
 */
#include "VeltranaPhone/gfn/catalog/CatalogRequestHeaders.h"

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"

namespace veltrana {

namespace {

enum class ClientKind { browser, native };

void applyHeaders(HTTPRequest &request, const QString &token, const GamesClientConfiguration &configuration,
                  ClientKind kind)
{
    const bool browser = kind == ClientKind::browser;
    const QByteArray origin = configuration.webClientOrigin.toUtf8();
    // The configured origin should have no trailing slash, since Referer appends one and Origin is
    // sent unchanged.
    const std::pair<QByteArray, QByteArray> headers[] = {
        {"Accept", browser ? "application/json" : "application/json, text/plain, */*"},
        {"Origin", origin},
        {"Referer", origin + '/'},
        {"Authorization", "GFNJWT " + token.toUtf8()},
        {"nv-client-id", configuration.clientId.toUtf8()},
        {"nv-client-type", browser ? "BROWSER" : "NATIVE"},
        {"nv-client-version", cloudMatchClientVersion},
        {"nv-client-streamer", browser ? "WEBRTC" : "NVIDIA-CLASSIC"},
        {"nv-device-os", "WINDOWS"},
        {"nv-device-type", "DESKTOP"},
        {"nv-device-make", "UNKNOWN"},
        {"nv-device-model", "UNKNOWN"},
        {"nv-browser-type", "CHROME"},
        {"User-Agent", NVIDIAAuthAPI::desktopUserAgent().toUtf8()},
    };
    // A request that needs its own Accept or User-Agent must set it after this call, or the
    // table's value replaces it.
    for (const auto &[name, value] : headers)
        request.setHeader(name, value);
}

} // namespace

void applyBrowserRequestHeaders(HTTPRequest &request, const QString &token, const GamesClientConfiguration &configuration)
{
    applyHeaders(request, token, configuration, ClientKind::browser);
}

void applyNativeRequestHeaders(HTTPRequest &request, const QString &token, const GamesClientConfiguration &configuration)
{
    applyHeaders(request, token, configuration, ClientKind::native);
}

} // namespace veltrana
