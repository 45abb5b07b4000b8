/*
 * Supplies the settings, sync verdicts, errors and store codes of the library synchronization. A
 * contract starts from given defaults, and a settings file replaces a field only when its text
 * passes that field's check. LibrarySyncError objects come from the named functions, which pair a
 * kind with a fixed text; a rate limit also carries a cleaned waiting time. Between calls nothing
 * is kept except the one default contract and a compiled pattern.
 */
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QRegularExpression>
#include <QSettings>

#include <cmath>

namespace veltrana {

const LibrarySyncContract &LibrarySyncContract::defaultContract()
{
    // Built on the first call, so the default member initialiser in StoreConnectionContract can
    // use it however early it runs.
    static const LibrarySyncContract contract;
    return contract;
}

namespace {

bool isHashText(const QString &text)
{
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{64}$"));
    return hash.match(text).hasMatch();
}

// A token is sent to these, so only absolute https addresses with a host are taken.
std::optional<QUrl> httpsURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

// Each key is judged alone, so one bad value leaves the others in force. `defaults` is taken by
// value and doubles as the result; with a missing file all keys read as empty and it comes back
// unchanged.
LibrarySyncContract LibrarySyncContract::fromSettingsFile(const QString &path, LibrarySyncContract defaults)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("LibrarySync"));
    const auto text = [&settings](const char *key) { return settings.value(QLatin1String(key)).toString().trimmed(); };
    if (const auto url = httpsURL(text("lcarsURL")))
        defaults.lcarsURL = *url;
    if (const auto url = httpsURL(text("alsBaseURL")))
        defaults.alsBaseURL = *url;
    if (!text("clientId").isEmpty())
        defaults.clientId = text("clientId");
    if (isHashText(text("staticAppDataHash")))
        defaults.staticAppDataHash = text("staticAppDataHash");
    if (isHashText(text("userAccountHash")))
        defaults.userAccountHash = text("userAccountHash");
    if (!text("webClientOrigin").isEmpty())
        defaults.webClientOrigin = text("webClientOrigin");
    return defaults;
}

// Matching is exact and case-sensitive: "sync_success" becomes unknown with that text kept, while
// an absent state is unknown with no text.
ProviderAccountSyncState ProviderAccountSyncState::fromRawState(const std::optional<QString> &rawState)
{
    if (!rawState)
        return {};
    if (*rawState == QLatin1String("SYNC_SUCCESS"))
        return {Kind::success, std::nullopt};
    if (*rawState == QLatin1String("SYNC_FAILED"))
        return {Kind::failed, std::nullopt};
    if (*rawState == QLatin1String("SYNC_DENIED"))
        return {Kind::denied, std::nullopt};
    if (*rawState == QLatin1String("PROFILE_NOT_CREATED"))
        return {Kind::profileNotCreated, std::nullopt};
    return {Kind::unknown, rawState};
}

LibrarySyncError::LibrarySyncError(Kind kind, QString text, std::optional<double> retryAfter, int status)
    : Error(std::move(text)), m_kind(kind), m_retryAfter(retryAfter), m_status(status)
{
}

LibrarySyncError LibrarySyncError::rateLimited(std::optional<double> retryAfterSeconds)
{
    // NaN, infinite and negative waits are dropped first, so retryAfter() gives a finite value of
    // at least 0 or nothing.
    if (retryAfterSeconds && (!std::isfinite(*retryAfterSeconds) || *retryAfterSeconds < 0))
        retryAfterSeconds.reset();
    if (!retryAfterSeconds)
        return {Kind::rateLimited, QStringLiteral("Library synchronization was rate limited.")};
    // Rounded up so the text never names too short a wait: 1.2 reads as 2 seconds, while
    // retryAfter() keeps 1.2.
    const auto whole = static_cast<qint64>(std::ceil(*retryAfterSeconds));
    return {Kind::rateLimited,
            QStringLiteral("Library synchronization was rate limited. Retry after %1 seconds.").arg(whole),
            retryAfterSeconds};
}

LibrarySyncError LibrarySyncError::httpStatus(int status)
{
    return {Kind::httpStatus, QStringLiteral("Library synchronization failed with HTTP status %1.").arg(status),
            std::nullopt, status};
}

LibrarySyncError LibrarySyncError::unauthorized()
{
    return {Kind::unauthorized, QStringLiteral("Library synchronization authentication was rejected.")};
}

LibrarySyncError LibrarySyncError::forbidden()
{
    return {Kind::forbidden, QStringLiteral("Library synchronization requires the provider account to be linked again.")};
}

LibrarySyncError LibrarySyncError::schema()
{
    return {Kind::schema, QStringLiteral("Library synchronization received an unsupported server response.")};
}

LibrarySyncError LibrarySyncError::network()
{
    return {Kind::network, QStringLiteral("Library synchronization could not reach NVIDIA.")};
}

LibrarySyncError LibrarySyncError::networkAmbiguous()
{
    return {Kind::networkAmbiguous,
            QStringLiteral("NVIDIA may have accepted the library synchronization request before the connection failed.")};
}

QString canonicalStoreCode(const QString &code)
{
    // QString::trimmed only knows Latin-1 space; a code pasted from elsewhere may carry U+2028 or
    // an ideographic space.
    qsizetype begin = 0;
    qsizetype end = code.size();
    while (begin < end && code.at(begin).isSpace())
        ++begin;
    // For text made of white space alone, `begin` has already reached `end`, so this loop does not
    // run and the result is empty.
    while (end > begin && code.at(end - 1).isSpace())
        --end;
    return code.mid(begin, end - begin).toUpper();
}

} // namespace veltrana
