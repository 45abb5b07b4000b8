#pragma once

#include <QString>

#include <optional>

namespace veltrana::xbox {

// The run of MS-CV values of one signalling context: the context's own vector first, then the
// same vector with its last extension counted up by one per request. Values never exceed 256
// UTF-8 bytes; every failure is XboxCloudSignalingError(invalidContext) and changes nothing.
class XboxCloudCorrelationVectorSequence
{
public:
    static constexpr qsizetype maximumBytes = 256;

    explicit XboxCloudCorrelationVectorSequence(const QString &seed);

    [[nodiscard]] QString next();

    [[nodiscard]] const QString &seed() const { return m_seed; }
    [[nodiscard]] const QString &prefix() const { return m_prefix; }
    [[nodiscard]] std::optional<quint64> nextCounter() const { return m_nextCounter; }

private:
    QString m_seed;
    QString m_prefix;
    std::optional<quint64> m_nextCounter;
};

} // namespace veltrana::xbox
