#pragma once

#include <cstddef>

typedef struct _NiceAgent NiceAgent;

namespace veltrana::rtc {

// What a stream's UDP sockets should hold before the kernel drops datagrams: the default (about
// 208 KiB, some 90 full packets by the kernel's count) overflows on one key frame of a 20 Mbit/s
// stream arriving in a burst whenever the reading thread is a moment late, and every packet lost
// there must come back by retransmission in the same burst. 4 MiB holds a third of a second of
// 100 Mbit/s.
constexpr int mediaReceiveBufferBytes = 4 * 1024 * 1024;

// Asks the kernel for `bytes` of receive buffer on the datagram socket `fd`: beyond the system's
// ceiling where the process may (CAP_NET_ADMIN), else up to it. Returns the buffer the socket has
// afterwards (the kernel's own figure, which counts its bookkeeping too), or -1 when `fd` is no
// socket.
int raiseReceiveBuffer(int fd, int bytes);

// Raises the buffers of every UDP socket the agent has for the stream's component (TCP sockets
// size their own). Any thread.
void raiseIceReceiveBuffers(NiceAgent *agent, unsigned streamId, unsigned componentId, int bytes = mediaReceiveBufferBytes);

} // namespace veltrana::rtc
