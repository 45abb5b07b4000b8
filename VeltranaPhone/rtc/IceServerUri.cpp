#include "VeltranaPhone/rtc/IceServerUri.h"

#include <glib.h>

namespace veltrana::rtc {

std::string iceServerUri(const IceServerConfig &server, const std::string &url)
{
    // "stun:host:port" → "stun://host:port"; TURN carries its credentials in the URI.
    const auto colon = url.find(':');
    if (colon == std::string::npos)
        return {};
    const std::string scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0)
        rest = rest.substr(2);
    if (scheme == "stun")
        return "stun://" + rest;
    if (scheme != "turn" && scheme != "turns")
        return {};
    auto escape = [](const std::optional<std::string> &value) {
        gchar *escaped = g_uri_escape_string(value.value_or("").c_str(), nullptr, FALSE);
        std::string out = escaped;
        g_free(escaped);
        return out;
    };
    return scheme + "://" + escape(server.username) + ":" + escape(server.credential) + "@" + rest;
}

} // namespace veltrana::rtc
