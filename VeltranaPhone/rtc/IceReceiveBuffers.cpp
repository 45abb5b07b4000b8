#include "VeltranaPhone/rtc/IceReceiveBuffers.h"

// libnice pulls in GIO, whose structs name a field after Qt's `signals` keyword macro.
#pragma push_macro("signals")
#undef signals
#include <agent.h>
#pragma pop_macro("signals")

#include <sys/socket.h>

namespace veltrana::rtc {

int raiseReceiveBuffer(int fd, int bytes)
{
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0)
        return -1;
    // The kernel doubles what it is given for its bookkeeping: what a socket has already counts
    // that way, the request does not.
    if (current >= 2 * bytes)
        return current;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    length = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0)
        return -1;
    return current;
}

void raiseIceReceiveBuffers(NiceAgent *agent, unsigned streamId, unsigned componentId, int bytes)
{
    if (!agent)
        return;
    GPtrArray *sockets = nice_agent_get_sockets(agent, streamId, componentId);
    if (!sockets)
        return;
    for (guint i = 0; i < sockets->len; ++i) {
        auto *socket = static_cast<GSocket *>(g_ptr_array_index(sockets, i));
        if (g_socket_get_socket_type(socket) == G_SOCKET_TYPE_DATAGRAM)
            raiseReceiveBuffer(g_socket_get_fd(socket), bytes);
    }
    g_ptr_array_unref(sockets);
}

} // namespace veltrana::rtc
