#include "VeltranaPhone/rtc/IceReceiveBuffers.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/socket.h>
#include <unistd.h>

using namespace veltrana::rtc;

namespace {

int receiveBufferOf(int fd)
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) == 0 ? bytes : -1;
}

int systemCeiling()
{
    std::ifstream file("/proc/sys/net/core/rmem_max");
    int bytes = 0;
    file >> bytes;
    return bytes;
}

struct Socket
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~Socket() { close(fd); }
};

} // namespace

// The default buffer drops datagrams of one key-frame burst; what the stream asks for must reach
// the socket, as far as the system lets the process go, and never shrink one that has more.
TEST(IceReceiveBuffers, raisesADatagramSocketsBufferAsFarAsTheSystemAllows)
{
    Socket udp;
    ASSERT_GE(udp.fd, 0);
    const int before = receiveBufferOf(udp.fd);
    const int raised = raiseReceiveBuffer(udp.fd, mediaReceiveBufferBytes);
    EXPECT_EQ(raised, receiveBufferOf(udp.fd));
    // The kernel keeps twice the request, its bookkeeping included.
    EXPECT_GE(raised, 2 * std::min(mediaReceiveBufferBytes, systemCeiling()));
    EXPECT_GE(raised, before);

    EXPECT_EQ(raiseReceiveBuffer(udp.fd, 64 * 1024), raised) << "a smaller request shrank the buffer";
}

TEST(IceReceiveBuffers, somethingThatIsNoSocketIsLeftAlone)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(raiseReceiveBuffer(pipeEnds[0], mediaReceiveBufferBytes), -1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(raiseReceiveBuffer(-1, mediaReceiveBufferBytes), -1);
}
