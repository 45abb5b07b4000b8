#pragma once

#include "tests/e2e/FakeStreamClip.h"
#include "tests/rtc/e2e/LoopbackServerPeer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrana::e2e {

// Plays an encoded clip in a loop at its frame rate, as a live encoder would send it. A key-frame
// request is answered with the clip's nearest key frame at the next picture; a new clip (another
// bitrate) takes over at its first, key, frame. Its own sending thread; the rest any thread.
class StreamClipFeed : public rtc::testing::EncodedVideoFeed
{
public:
    explicit StreamClipFeed(std::shared_ptr<const StreamClip> clip);
    ~StreamClipFeed() override;

    void start(Send send) override;
    void requestKeyFrame() override;
    void stop() override;

    void switchClip(std::shared_ptr<const StreamClip> clip);
    [[nodiscard]] StreamClipSpec spec() const;
    [[nodiscard]] long long unitsSent() const { return m_sent; }
    // Key-frame requests answered: each was followed by the clip's nearest key frame.
    [[nodiscard]] int answeredKeyFrameRequests() const { return m_answered; }

private:
    void run(Send send);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<const StreamClip> m_clip; // under m_mutex
    std::shared_ptr<const StreamClip> m_next; // under m_mutex
    bool m_stopping = false; // under m_mutex
    std::atomic<bool> m_keyFrameWanted{false};
    std::atomic<long long> m_sent{0};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

} // namespace veltrana::e2e
