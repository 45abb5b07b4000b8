#pragma once

#include "VeltranaPhone/gfn/input/DataChannelSender.h"

#include <QByteArray>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrana::test {

// The stream controller's place in tests: records every packet as it was submitted and either
// completes it at once with a chosen disposition or holds the completion for the test to release.
class RecordingDataChannelSink : public DataChannelSender
{
public:
    struct Sent
    {
        QByteArray bytes;
        InputPacketCategory category;
        std::optional<int> slot;
        bool replaceable;
        std::uint64_t generatedAt;
    };

    // None holds completions; a chooser may pick per packet.
    void completeAtOnceWith(std::optional<InputSendDisposition> disposition)
    {
        std::lock_guard lock(m_lock);
        m_chooser = disposition ? std::function([d = *disposition](const EncodedInputPacket &) {
            return std::optional(d);
        })
                                : nullptr;
    }
    void chooseDisposition(std::function<std::optional<InputSendDisposition>(const EncodedInputPacket &)> chooser)
    {
        std::lock_guard lock(m_lock);
        m_chooser = std::move(chooser);
    }

    void submitInputPacket(std::shared_ptr<EncodedInputPacket> packet, Completion completion) override
    {
        std::optional<InputSendDisposition> disposition;
        {
            std::lock_guard lock(m_lock);
            m_sent.push_back({packet->bytes(), packet->category, packet->gamepadSlot,
                              packet->isReplaceableGamepadSnapshot, packet->generatedAt});
            disposition = m_chooser ? m_chooser(*packet) : std::nullopt;
            if (!disposition)
                m_held.push_back(std::move(completion));
        }
        if (disposition)
            completion(*disposition);
    }

    // Runs every held completion (on the calling thread) and returns how many there were.
    std::size_t releaseHeld(InputSendDisposition disposition)
    {
        std::vector<Completion> held;
        {
            std::lock_guard lock(m_lock);
            held.swap(m_held);
        }
        for (auto &completion : held)
            completion(disposition);
        return held.size();
    }

    [[nodiscard]] std::vector<Sent> sent() const
    {
        std::lock_guard lock(m_lock);
        return m_sent;
    }
    [[nodiscard]] std::vector<Sent> sent(InputPacketCategory category) const
    {
        std::vector<Sent> matching;
        for (const Sent &s : sent())
            if (s.category == category)
                matching.push_back(s);
        return matching;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_sent.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Sent> m_sent;
    std::vector<Completion> m_held;
    std::function<std::optional<InputSendDisposition>(const EncodedInputPacket &)> m_chooser =
        [](const EncodedInputPacket &) { return std::optional(InputSendDisposition::accepted); };
};

} // namespace veltrana::test
