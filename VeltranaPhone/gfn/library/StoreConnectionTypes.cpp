/*
 * Turns store-linking failures into error objects with a fixed text, and reads the linking
 * settings over given defaults. The error constructor picks the text from the kind and cleans the
 * waiting time, so the static functions of the class get both by going through it. Settings are
 * read afresh on each call and nothing is written back.
 */
#include "VeltranaPhone/gfn/library/StoreConnectionTypes.h"

#include <QSettings>

#include <cmath>

namespace veltrana {

namespace {

// Takes the kind and status as arguments because the constructor calls it for the base class,
// before m_kind and m_status are set.
QString describe(StoreConnectionError::Kind kind, int status)
{
    using Kind = StoreConnectionError::Kind;
    switch (kind) {
    case Kind::rateLimited:
        return QStringLiteral("Store linking was rate limited.");
    case Kind::httpStatus:
        return QStringLiteral("Store linking failed with HTTP status %1.").arg(status);
    case Kind::unauthorized:
        return QStringLiteral("Store linking authentication was rejected.");
    case Kind::forbidden:
        return QStringLiteral("Store linking was refused.");
    case Kind::schema:
        return QStringLiteral("Store linking received an unsupported server response.");
    case Kind::network:
        return QStringLiteral("Store linking could not reach the service.");
    case Kind::networkAmbiguous:
        return QStringLiteral("The service may have carried out the store linking request before the connection failed.");
    case Kind::expired:
        return QStringLiteral("The store linking code expired.");
    case Kind::denied:
        return QStringLiteral("Store linking was not approved.");
    }
    return {};
}

} // namespace

StoreConnectionError::StoreConnectionError(Kind kind, std::optional<double> retryAfter, int status)
    : Error(describe(kind, status)), m_kind(kind), m_status(status)
{
    // A negative, infinite or NaN wait leaves m_retryAfter empty; 0 is kept.
    if (retryAfter && std::isfinite(*retryAfter) && *retryAfter >= 0)
        m_retryAfter = retryAfter;
}

const StoreConnectionContract &StoreConnectionContract::defaultContract()
{
    static const StoreConnectionContract contract;
    return contract;
}

StoreConnectionContract StoreConnectionContract::fromSettingsFile(const QString &path, StoreConnectionContract defaults)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("StoreLinking"));
    const auto text = [&settings](const char *key) { return settings.value(QLatin1String(key)).toString().trimmed(); };
    // An address that is malformed, not https or without a host leaves the incoming one in place.
    const QUrl base(text("alsBaseURL"), QUrl::StrictMode);
    if (base.isValid() && base.scheme() == QLatin1String("https") && !base.host().isEmpty())
        defaults.alsBaseURL = base;
    if (!text("clientId").isEmpty())
        defaults.clientId = text("clientId");
    if (!text("connectPage").isEmpty())
        defaults.connectPage = text("connectPage");
    // QSettings splits an unquoted comma list itself.
    const QStringList domains = settings.value(QStringLiteral("allowedVerificationDomains")).toStringList();
    // The list replaces the default as a whole, in file order. "A.example, ,b.example" gives
    // a.example and b.example; when no entry is left, the default list stays.
    QStringList cleaned;
    for (const QString &domain : domains) {
        const QString trimmed = domain.trimmed().toLower();
        if (!trimmed.isEmpty())
            cleaned.append(trimmed);
    }
    if (!cleaned.isEmpty())
        defaults.allowedVerificationDomains = cleaned;
    return defaults;
}

} // namespace veltrana
