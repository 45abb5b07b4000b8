#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrana::e2e {

// A lossy, slow path inside the test's private network namespace, where the kernel has no netem:
// iptables drops a share of the UDP packets that arrive on lo (the statistic match), and the rest
// go through an NFQUEUE to a thread here that holds each one for its own delay before letting it
// on. Both directions of the stream cross lo's INPUT chain, so each way gets the loss and delay.
// Needs root in a namespace of the test's own; the rules go when the object does.
class LossyNetwork
{
public:
    struct Shape
    {
        double lossProbability = 0.05;
        std::chrono::milliseconds delay{30};
        std::chrono::milliseconds jitter{10}; // each packet waits delay ± jitter, uniformly
    };

    // Throws std::runtime_error (with the reason) when the rules or the queue cannot be set up.
    explicit LossyNetwork(Shape shape);
    // The same, or null with the reason in `failure`.
    [[nodiscard]] static std::unique_ptr<LossyNetwork> start(Shape shape, std::string &failure);
    ~LossyNetwork();
    LossyNetwork(const LossyNetwork &) = delete;
    LossyNetwork &operator=(const LossyNetwork &) = delete;

    [[nodiscard]] long long delayedPackets() const { return m_delayed; }
    // An RTP packet the path let on (SRTP leaves the header in the clear): its stream and
    // sequence and RTP timestamp, when it came to the path and when it left.
    struct PassedRtp
    {
        std::uint32_t ssrc = 0;
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
        std::chrono::steady_clock::time_point queuedAt;
        std::chrono::steady_clock::time_point releasedAt;
    };
    [[nodiscard]] std::vector<PassedRtp> passedRtp() const;
    // Packets the drop rule matched, as iptables counts them.
    [[nodiscard]] long long droppedPackets() const;

private:
    struct Queue;
    void run();

    Shape m_shape;
    std::unique_ptr<Queue> m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_delayed{0};
    mutable std::mutex m_passedMutex;
    std::vector<PassedRtp> m_passed; // under m_passedMutex
    std::thread m_thread;
    bool m_rulesAdded = false;
};

} // namespace veltrana::e2e
