/*
 * Hands out numbered correlation values made of a fixed prefix, a dot and a 64-bit counter. The
 * constructor splits the seed once; each `next` formats the current counter and then advances it.
 * Seed "abc.5" gives "abc.5", then "abc.6", while "abc" gives "abc.0" first.
 */
#include "VeltranaPhone/xbox/session/XboxCloudCorrelationVectorSequence.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"

#include <limits>

namespace veltrana::xbox {

namespace {

// Digits with an optional "+", or "-" before a zero value; nothing above 2^64 - 1.
std::optional<quint64> unsignedExtension(QStringView text)
{
    bool negative = false;
    if (text.startsWith(QLatin1Char('+'))) {
        text = text.mid(1);
    } else if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits,
        // and a 6 is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // "-0" counts as 0, but "-1" is no counter.
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

[[noreturn]] void invalid()
{
    throw XboxCloudSignalingError(XboxCloudSignalingError::Kind::invalidContext);
}

} // namespace

XboxCloudCorrelationVectorSequence::XboxCloudCorrelationVectorSequence(const QString &seed) : m_seed(seed)
{
    if (seed.isEmpty() || trimmedWhitespaceAndNewlines(seed) != seed || utf8Length(seed) > maximumBytes)
        invalid();
    const qsizetype dot = seed.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot + 1 < seed.size()) {
        if (const auto counter = unsignedExtension(QStringView(seed).mid(dot + 1))) {
            m_prefix = seed.left(dot);
            m_nextCounter = counter;
            return;
        }
    }
    // Without a usable counter after the last dot, the whole seed becomes the prefix.
    m_prefix = seed;
    m_nextCounter = 0;
}

QString XboxCloudCorrelationVectorSequence::next()
{
    if (!m_nextCounter)
        invalid();
    const QString value = m_prefix + QLatin1Char('.') + QString::number(*m_nextCounter);
    // Checked before the counter moves, so a failed call leaves it unchanged.
    if (utf8Length(value) > maximumBytes)
        invalid();
    // Incrementing the maximum would wrap to 0 and repeat values; an empty counter makes the next
    // call fail instead.
    if (*m_nextCounter == std::numeric_limits<quint64>::max())
        m_nextCounter.reset();
    else
        ++*m_nextCounter;
    return value;
}

} // namespace veltrana::xbox
