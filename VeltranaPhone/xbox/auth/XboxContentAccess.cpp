/*
 * Gives content-access errors their texts and brings membership data into one normal form. Product
 * identifiers go through normalizedProductID, which checks and upper-cases them, so that later
 * lookups can compare plain strings. The snapshot factory leaves out identifiers that fail this
 * check and cuts its lists to their limits instead of throwing.
 */
#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"

#include "VeltranaPhone/model/XboxTextRules.h"

#include <QSet>

namespace veltrana::xbox {

namespace {

// The status matters only for httpFailure. transportFailure leaves the switch and shares the final
// text, which also serves a value outside the enumeration.
QString contentAccessErrorText(XboxContentAccessError::Kind kind, int status)
{
    using Kind = XboxContentAccessError::Kind;
    switch (kind) {
    case Kind::httpFailure:
        return QStringLiteral("Xbox Content Access failed with HTTP %1.").arg(status);
    case Kind::invalidConfiguration:
        return QStringLiteral("Xbox Content Access is not configured correctly.");
    case Kind::invalidMarket:
        return QStringLiteral("Xbox Content Access requires a valid market.");
    case Kind::unsupportedOffering:
        return QStringLiteral("Xbox Content Access does not support this cloud offering.");
    case Kind::credentialUnavailable:
        return QStringLiteral("Xbox membership information is unavailable for this account.");
    case Kind::invalidResponse:
        return QStringLiteral("Xbox Content Access returned an invalid response.");
    case Kind::responseTooLarge:
        return QStringLiteral("Xbox Content Access returned more data than Veltrana can safely process.");
    case Kind::invalidPayload:
        return QStringLiteral("Xbox Content Access returned invalid membership data.");
    case Kind::transportFailure:
        break;
    }
    return QStringLiteral("Xbox Content Access could not be reached.");
}

} // namespace

// Kinds without an HTTP status carry 0, so two errors of such a kind compare equal.
XboxContentAccessError::XboxContentAccessError(Kind kind) : XboxContentAccessError(kind, 0) {}

XboxContentAccessError::XboxContentAccessError(Kind kind, int status)
    : Error(contentAccessErrorText(kind, status)), m_kind(kind), m_status(status)
{
}

XboxContentAccessError XboxContentAccessError::httpFailure(int status)
{
    return XboxContentAccessError(Kind::httpFailure, status);
}

std::optional<QString> normalizedProductID(const QString &identifier)
{
    const qsizetype bytes = utf8Length(identifier);
    if (bytes < 1 || bytes > 128 || containsWhitespaceOrNewline(identifier) || containsControlCharacter(identifier))
        return std::nullopt;
    QString upper = identifier.toUpper();
    // The length is tested again because upper-casing can lengthen the UTF-8 form: 64 letters
    // U+0250 take 128 bytes, but their capitals U+2C6F take 192.
    if (utf8Length(upper) > 128)
        return std::nullopt;
    return upper;
}

XboxContentAccessSnapshot XboxContentAccessSnapshot::make(std::optional<XboxMembershipTier> tier,
                                                          const QStringList &activeSubscriptionProductIDs,
                                                          const std::map<QString, XboxProductCloudAccess> &productAccess,
                                                          QDateTime fetchedAt)
{
    XboxContentAccessSnapshot snapshot;
    snapshot.membershipTier = tier;
    // The set merges identifiers that differ only in case. Its order is arbitrary, so the list is
    // sorted before it is cut; otherwise the same input could keep different entries. Of 130
    // distinct identifiers, the last two in order are dropped.
    QSet<QString> active;
    for (const QString &identifier : activeSubscriptionProductIDs) {
        if (const auto normalized = normalizedProductID(identifier))
            active.insert(*normalized);
    }
    snapshot.activeSubscriptionProductIDs = QStringList(active.cbegin(), active.cend());
    std::sort(snapshot.activeSubscriptionProductIDs.begin(), snapshot.activeSubscriptionProductIDs.end());
    if (snapshot.activeSubscriptionProductIDs.size() > maximumActiveSubscriptions)
        snapshot.activeSubscriptionProductIDs.resize(maximumActiveSubscriptions);
    // Keys in ascending order; a later key with the same upper-case form replaces the value.
    for (const auto &[identifier, access] : productAccess) {
        // The limit counts normalised products, so "ABC" and "abc" use one place, with "abc"
        // sorting later and giving the value. Once the map is full the loop ends, and later keys
        // no longer replace anything either.
        if (snapshot.productAccessByProductID.size() >= maximumProducts)
            break;
        if (const auto normalized = normalizedProductID(identifier))
            snapshot.productAccessByProductID[*normalized] = access;
    }
    snapshot.fetchedAt = std::move(fetchedAt);
    return snapshot;
}

} // namespace veltrana::xbox
