/*
 * Makes the loopback interface lossy and slow for incoming UDP with two iptables rules: one drops
 * packets at random, the other hands the rest to a netfilter queue. The kernel keeps each queued
 * packet until a verdict, so the code holds just its id, a due time and, for RTP, a few header
 * fields. One thread reads the queue and accepts packets as they fall due, recording the RTP ones
 * for passedRtp. The queue must exist before the rules are added, and the rules must go before it
 * is torn down.
 */
#include "tests/e2e/loss/LossyNetwork.h"

#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sys/socket.h>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>
#include <vector>

namespace veltrana::e2e {

namespace {

constexpr int queueNumber = 24;

// Reads a big-endian number: 12 34 56 78 in hex becomes 0x12345678. The casts come before the
// shifts so that a high first byte does not land in an int's sign bit.
std::uint32_t be32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Adding and deleting use the same lists, because iptables -D finds a rule by its exact
// specification. The probability and the DROP target are appended at each use.
const QStringList dropRule = {"INPUT", "-i", "lo", "-p", "udp", "-m", "statistic", "--mode", "random", "--probability"};
const QStringList queueRule = {"INPUT", "-i", "lo", "-p", "udp", "-j", "NFQUEUE", "--queue-num", QString::number(queueNumber)};

QString iptables(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("iptables"), arguments);
    const bool finished = process.waitForFinished(10000);
    // -1 stands for a run that did not start, timed out after 10 s or crashed, so a caller testing
    // for non-zero catches those too.
    if (exitCode)
        *exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

} // namespace

struct LossyNetwork::Queue
{
    struct Held
    {
        std::chrono::steady_clock::time_point due;
        std::uint32_t id;
        std::optional<PassedRtp> rtp;
        // With std::greater this puts the earliest due time on top of the heap. Packets leave in
        // due order, not arrival order: one arriving at 0 ms with 60 ms of delay leaves after one
        // arriving at 10 ms with 40.
        bool operator>(const Held &other) const { return due > other.due; }
    };

    nfq_handle *handle = nullptr;
    nfq_q_handle *queue = nullptr;
    std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
    // A fixed seed, so the sequence of delays repeats from run to run. Which packets are dropped
    // is decided by iptables, apart from this generator.
    std::mt19937 random{20240624};
    std::uniform_int_distribution<int> delayMicros;

    // Called by nfq_handle_packet on the thread in run(), so `held` needs no lock. It gives no
    // verdict; the packet waits in the kernel until run() or the destructor accepts it.
    static int onPacket(nfq_q_handle *, nfgenmsg *, nfq_data *data, void *self)
    {
        auto *queue = static_cast<Queue *>(self);
        // Without this header there is no packet id, and so nothing a verdict could name.
        const nfqnl_msg_packet_hdr *header = nfq_get_msg_packet_hdr(data);
        if (!header)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        const auto due = now + std::chrono::microseconds(queue->delayMicros(queue->random));
        std::optional<PassedRtp> rtp;
        unsigned char *packet = nullptr;
        const int length = nfq_get_payload(data, &packet);
        // From the RTP header: SSRC at byte 8, sequence number at 2, timestamp at 4. The empty
        // last field is the release time, set in run().
        if (const auto *fields = length > 0 ? rtpHeaderIn(packet, std::size_t(length)) : nullptr)
            rtp = PassedRtp{be32(fields + 8), std::uint16_t(fields[2] << 8 | fields[3]), be32(fields + 4), now, {}};
        // The id arrives in network byte order, while nfq_set_verdict takes it in host order.
        queue->held.push({due, ntohl(header->packet_id), rtp});
        return 0;
    }

    // The RTP header in an IPv4 UDP datagram, or none: RTCP, STUN and DTLS share the port
    // (RFC 7983, RFC 5761).
    static const unsigned char *rtpHeaderIn(const unsigned char *packet, std::size_t length)
    {
        // The length test comes first, as it guards the reads of bytes 0 and 9.
        if (length < 20 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP)
            return nullptr;
        // The low four bits count 32-bit words: 5 means a 20-byte IP header, so RTP starts at byte
        // 28 and at least 40 bytes are needed.
        const std::size_t udp = std::size_t(packet[0] & 0x0F) * 4;
        const unsigned char *rtp = packet + udp + 8;
        // The top two bits must be 10, RTP version 2, which rules out STUN and DTLS. RTCP has the
        // same version but a second byte from 192 to 223, such as 200 for a sender report.
        if (length < udp + 8 + 12 || (rtp[0] & 0xC0) != 0x80 || (rtp[1] >= 192 && rtp[1] <= 223))
            return nullptr;
        return rtp;
    }
};

LossyNetwork::LossyNetwork(Shape shape) : m_shape(shape), m_queue(std::make_unique<Queue>())
{
    // A delay of 50 ms with 10 ms of jitter gives 40000 to 60000 microseconds. With 5 and 20 the
    // low end would be -15000 and is raised to 0, leaving 0 to 25000.
    const auto low = std::chrono::duration_cast<std::chrono::microseconds>(shape.delay - shape.jitter).count();
    const auto high = std::chrono::duration_cast<std::chrono::microseconds>(shape.delay + shape.jitter).count();
    m_queue->delayMicros = std::uniform_int_distribution<int>(int(std::max<long long>(0, low)), int(std::max(low, high)));

    m_queue->handle = nfq_open();
    if (!m_queue->handle)
        throw std::runtime_error("nfq_open failed (root and NFQUEUE support needed)");
    nfq_bind_pf(m_queue->handle, AF_INET);
    m_queue->queue = nfq_create_queue(m_queue->handle, queueNumber, &Queue::onPacket, m_queue.get());
    if (!m_queue->queue) {
        nfq_close(m_queue->handle);
        throw std::runtime_error("nfq_create_queue failed");
    }
    // Only the verdict is ours to give; the headers up to RTP's are copied up for the trace.
    nfq_set_mode(m_queue->queue, NFQNL_COPY_PACKET, 60 + 8 + 12);
    // Held packets count towards this limit, as they still await a verdict; the kernel drops what
    // comes beyond it.
    nfq_set_queue_maxlen(m_queue->queue, 8192);

    int status = 0;
    // The queue is bound by now: an NFQUEUE rule with no listener would drop the packets it
    // matches. -I puts this rule at the head of the chain.
    const QString dropped = iptables(QStringList{"-I"} + dropRule + QStringList{QString::number(shape.lossProbability), "-j", "DROP"}, &status);
    if (status != 0) {
        nfq_destroy_queue(m_queue->queue);
        nfq_close(m_queue->handle);
        throw std::runtime_error("iptables (drop rule): " + dropped.toStdString());
    }
    // Appended: after the drop rule, so a dropped packet is never queued.
    const QString queued = iptables(QStringList{"-A"} + queueRule, &status);
    // The destructor does not run when a constructor throws, so each failure here undoes the steps
    // before it, the drop rule included.
    if (status != 0) {
        iptables(QStringList{"-D"} + dropRule + QStringList{QString::number(shape.lossProbability), "-j", "DROP"});
        nfq_destroy_queue(m_queue->queue);
        nfq_close(m_queue->handle);
        throw std::runtime_error("iptables (queue rule): " + queued.toStdString());
    }
    m_rulesAdded = true;
    m_thread = std::thread([this] { run(); });
}

std::unique_ptr<LossyNetwork> LossyNetwork::start(Shape shape, std::string &failure)
{
    try {
        return std::make_unique<LossyNetwork>(shape);
    } catch (const std::exception &error) {
        failure = error.what();
        return nullptr;
    }
}

LossyNetwork::~LossyNetwork()
{
    if (m_rulesAdded) {
        // No new packet is queued once the rule is gone; those held are let on below.
        iptables(QStringList{"-D"} + queueRule);
        iptables(QStringList{"-D"} + dropRule + QStringList{QString::number(m_shape.lossProbability), "-j", "DROP"});
        m_rulesAdded = false;
    }
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // The thread has been joined, so `held` can be emptied here without a lock. These packets go
    // out at once, whatever their due time, and are not added to m_passed.
    if (m_queue && m_queue->queue) {
        while (!m_queue->held.empty()) {
            nfq_set_verdict(m_queue->queue, m_queue->held.top().id, NF_ACCEPT, 0, nullptr);
            m_queue->held.pop();
        }
        nfq_destroy_queue(m_queue->queue);
        m_queue->queue = nullptr;
    }
    if (m_queue && m_queue->handle) {
        nfq_close(m_queue->handle);
        m_queue->handle = nullptr;
    }
}

std::vector<LossyNetwork::PassedRtp> LossyNetwork::passedRtp() const
{
    // Returns a copy made under the lock, since run() may be appending at the same time.
    std::lock_guard lock(m_passedMutex);
    return m_passed;
}

long long LossyNetwork::droppedPackets() const
{
    // "-L INPUT -v -x -n": the first column of the DROP rule's line is its packet count.
    const QString listing = iptables({"-L", "INPUT", "-v", "-x", "-n"});
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // The columns are packets, bytes, target. Matching "statistic" as well tells this rule
        // from other DROP rules; -1 means no such line was found.
        if (fields.size() > 2 && fields.at(2) == QLatin1String("DROP") && line.contains(QLatin1String("statistic")))
            return fields.at(0).toLongLong();
    }
    return -1;
}

void LossyNetwork::run()
{
    const int fd = nfq_fd(m_queue->handle);
    std::vector<char> buffer(1 << 16);
    while (!m_stop) {
        // Taken once per pass, so packets released together get the same release time.
        const auto now = std::chrono::steady_clock::now();
        while (!m_queue->held.empty() && m_queue->held.top().due <= now) {
            const Queue::Held &held = m_queue->held.top();
            nfq_set_verdict(m_queue->queue, held.id, NF_ACCEPT, 0, nullptr);
            if (held.rtp) {
                std::lock_guard lock(m_passedMutex);
                m_passed.push_back(*held.rtp);
                m_passed.back().releasedAt = now;
            }
            // `held` refers to the top element, so the pop has to come after its last use.
            m_queue->held.pop();
            ++m_delayed;
        }
        int waitMs = 20; // bounded, so a stop is seen soon
        if (!m_queue->held.empty()) {
            // Rounds down to whole milliseconds: with 0.6 ms left the wait is 0 and the loop polls
            // again, so rounding does not make a packet late. A due time already past is clamped
            // to 0.
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(m_queue->held.top().due - now).count();
            waitMs = int(std::clamp<long long>(until, 0, 20));
        }
        pollfd poller{fd, POLLIN, 0};
        if (poll(&poller, 1, waitMs) <= 0)
            continue;
        // MSG_DONTWAIT keeps the thread from blocking here, which would hold up due packets and
        // the stop.
        const ssize_t received = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0)
            nfq_handle_packet(m_queue->handle, buffer.data(), int(received));
        // ENOBUFS: the kernel dropped queue messages (counted as loss on top); go on.
    }
}

} // namespace veltrana::e2e
