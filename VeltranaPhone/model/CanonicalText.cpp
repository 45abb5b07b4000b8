/*
 * Compares texts, optional texts and lists by canonical equivalence; every overload comes down to
 * the one for two strings.
 */
#include "VeltranaPhone/model/CanonicalText.h"

#include <algorithm>

namespace veltrana {

bool canonicallyEqual(const QString &a, const QString &b)
{
    // Plain equality comes first, so identical texts skip building two normalized copies.
    return a == b
           || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two absent values are equal; an absent one differs even from an empty text.
    if (!a || !b)
        return a.has_value() == b.has_value();
    return canonicallyEqual(*a, *b);
}

bool canonicallyEqual(const QStringList &a, const QStringList &b)
{
    // The sizes must be compared first, since std::equal reads as many elements of b as a has.
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(),
                         [](const QString &x, const QString &y) { return canonicallyEqual(x, y); });
}

bool canonicallyEqual(const std::optional<QStringList> &a, const std::optional<QStringList> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return canonicallyEqual(*a, *b);
}

} // namespace veltrana
