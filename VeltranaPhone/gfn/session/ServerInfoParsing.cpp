/*
 * Turns a serverInfo body into regions, a local region and a VPC identifier. parseServerInfo
 * checks the shape, flattens the metaData list into a lookup table, then walks the names under
 * "gfn-regions" and looks each one up in that same table for its address. An address is completed
 * first and then tested against the service domain; one that fails costs only its region, not the
 * reply.
 */
#include "VeltranaPhone/gfn/session/ServerInfoParsing.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/ServiceReplyError.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <QHash>

namespace veltrana::serverinfo {
namespace {

// Only spaces and tabs: the service pads its comma lists, and nothing else is meant to go.
QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Later entries overwrite earlier ones with the same key, and entries without a text key are
// ignored.
QHash<QString, QString> metaDataTable(const QJsonArray &entries)
{
    QHash<QString, QString> table;
    for (const QJsonValue &entry : entries) {
        const QJsonValue key = entry.toObject().value(QLatin1String("key"));
        if (!key.isString())
            continue;
        const QJsonValue value = entry.toObject().value(QLatin1String("value"));
        // A later entry without a text value withdraws what an earlier one said.
        if (value.isString())
            table.insert(key.toString(), value.toString());
        else
            table.remove(key.toString());
    }
    return table;
}

QString regionAddress(const QString &value)
{
    QString address = trimmedSpacesAndTabs(value);
    // A bare host name gains the scheme in front and a slash at the end. A plain http address is
    // kept as it stands, for the HTTPS check in parseServerInfo to refuse.
    if (!address.toLower().startsWith(QLatin1String("http")))
        address.prepend(QLatin1String("https://"));
    if (!address.endsWith(QLatin1Char('/')))
        address.append(QLatin1Char('/'));
    return address;
}

} // namespace

QString normalizedBaseURL(const QString &text)
{
    qsizetype end = text.size();
    // "base//" becomes "base", and a text of slashes alone becomes empty.
    while (end > 0 && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.left(end);
}

GFNServerInfo parseServerInfo(const QByteArray &body, const QString &serviceDomain)
{
    QString reason;
    const auto document = json::tryParseDocument(body, &reason);
    if (!document)
        throw JSONDecodeError(QStringLiteral("serverInfo"), reason);

    const QJsonValue metaData = document->object().value(QLatin1String("metaData"));
    // Starts false when metaData is missing or no array, which makes the reply a wrong shape. An
    // empty array passes and gives a result without regions.
    bool entriesAreObjects = metaData.isArray();
    for (const QJsonValue &entry : metaData.toArray())
        entriesAreObjects = entriesAreObjects && entry.isObject();
    if (!document->isObject() || !entriesAreObjects) {
        // The body itself could carry account data; only its redacted form reaches the log.
        qCCritical(lcServerInfo).noquote()
            << "serverInfo parse: unexpected shape" << loggableBodyDescription(body).left(300);
        throw ServiceReplyError::cannotParseResponse();
    }

    const QHash<QString, QString> table = metaDataTable(metaData.toArray());
    GFNServerInfo info;
    // Without a "gfn-regions" entry the split yields a single empty name, which is skipped below.
    // Regions keep the order of the list.
    for (const QString &listed : table.value(QStringLiteral("gfn-regions")).split(QLatin1Char(','))) {
        const QString name = trimmedSpacesAndTabs(listed);
        if (name.isEmpty())
            continue;
        const QString value = table.value(name);
        if (value.isEmpty())
            continue;
        // Must come before the host check, which needs the scheme in place.
        const QString address = regionAddress(value);
        // A region address becomes a session's routing URL and the network test's target, so
        // it must be one of the service's own hosts, over HTTPS.
        if (!cloudmatch::isServiceHTTPSURL(serviceDomain, address)) {
            qCWarning(lcServerInfo).noquote() << "serverInfo: ignored region" << name
                                              << "outside the service:" << logging::privateValue(address);
            continue;
        }
        info.regions.append(GFNRegion{name, address});
    }
    // constFind tells an absent entry from an empty one: an empty "local-region" is kept as empty
    // text.
    if (const auto local = table.constFind(QStringLiteral("local-region")); local != table.cend())
        info.localRegionName = *local;
    // A vpcId that is no text, such as a number, is left absent and does not fail the reply.
    if (const QJsonValue vpcId = document->object().value(QLatin1String("vpcId")); vpcId.isString())
        info.vpcId = vpcId.toString();
    return info;
}

} // namespace veltrana::serverinfo
