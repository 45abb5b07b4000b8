#pragma once

#include <QList>

#include <cstddef>
#include <vector>

namespace veltrana {

// A ring of at most `capacity` values: once full, each append overwrites the oldest one. Read
// oldest first. Used for the overlay's 30-sample charts and the input-send queue waits.
template <typename T>
class BoundedSampleHistory
{
public:
    explicit BoundedSampleHistory(std::size_t capacity) : m_capacity(capacity) { m_values.reserve(capacity); }

    void append(T value)
    {
        if (m_capacity == 0)
            return;
        if (m_values.size() < m_capacity) {
            m_values.push_back(std::move(value));
            return;
        }
        m_values[m_next] = std::move(value);
        m_next = (m_next + 1) % m_capacity;
    }

    // Empties the ring but keeps its storage, so a busy writer does not allocate again.
    void clear()
    {
        m_values.clear();
        m_next = 0;
    }

    [[nodiscard]] std::size_t size() const { return m_values.size(); }
    [[nodiscard]] std::size_t capacity() const { return m_capacity; }
    [[nodiscard]] bool isEmpty() const { return m_values.empty(); }

    [[nodiscard]] QList<T> ordered() const
    {
        QList<T> out;
        out.reserve(qsizetype(m_values.size()));
        for (std::size_t i = 0; i < m_values.size(); ++i)
            out.append(m_values[(m_next + i) % m_values.size()]);
        return out;
    }

private:
    std::size_t m_capacity;
    std::vector<T> m_values;
    std::size_t m_next = 0; // the oldest entry once the ring is full
};

} // namespace veltrana
