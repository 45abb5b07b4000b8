#pragma once

#include <optional>
#include <variant>

namespace veltrana {

// Keeps only the newest element: a newer one displaces the waiting one, which the caller counts
// as dropped. Once terminated it refuses everything, for good. Not locked: it lives in a locked state.
template <typename Element>
class LatestFrameMailbox
{
public:
    struct Stored
    {
        std::optional<Element> replaced;
    };
    struct Rejected
    {
        Element element;
    };
    using StoreResult = std::variant<Stored, Rejected>;

    StoreResult store(Element element)
    {
        if (m_isTerminated)
            return Rejected{std::move(element)};
        std::optional<Element> replaced = std::move(m_pending);
        m_pending = std::move(element);
        return Stored{std::move(replaced)};
    }

    std::optional<Element> take()
    {
        std::optional<Element> taken = std::move(m_pending);
        m_pending.reset();
        return taken;
    }

    void terminate() { m_isTerminated = true; }
    [[nodiscard]] bool isTerminated() const { return m_isTerminated; }
    [[nodiscard]] bool hasPending() const { return m_pending.has_value(); }

private:
    std::optional<Element> m_pending;
    bool m_isTerminated = false;
};

} // namespace veltrana
