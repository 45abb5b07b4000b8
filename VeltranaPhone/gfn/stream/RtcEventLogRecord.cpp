/*
 * Formats event-log records as compact JSON and filters credentials out of them. Events and
 * statistics take separate routes that meet in rtcEventLogLine, which adds the name and time and
 * serialises the object. The filtering happens before that point: by name through isCredentialName
 * for statistics values, and by content through withoutCredentials for free text and string
 * values. rtcEventLogLine itself writes its fields as given, so a direct caller must filter them
 * first.
 */
#include "VeltranaPhone/gfn/stream/RtcEventLogRecord.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cctype>
#include <variant>

namespace veltrana {

bool isCredentialName(std::string_view name)
{
    // Word breaks dropped: "api_key", "X-Api-Key" and "apiKey" are one name.
    std::string lower;
    // Read as unsigned char because std::tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    for (unsigned char c : name) {
        if (c != '_' && c != '-')
            lower.push_back(char(std::tolower(c)));
    }
    static constexpr std::array<std::string_view, 12> markers{
        "password", "pwd",    "fingerprint", "certificate", "token",     "credential",
        "secret",   "apikey", "privatekey",  "signature",   "cookie",    "jwt"};
    // A marker may sit anywhere in the name: "X-Api-Key" becomes "xapikey" and matches "apikey",
    // and "icePwd" matches "pwd".
    return std::any_of(markers.begin(), markers.end(),
                       [&lower](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

QString withoutCredentials(QString text)
{
    // "a=ice-pwd:…", "a=fingerprint:sha-256 AB:CD:…", "Authorization: Bearer …", "token=…".
    struct Rule
    {
        QRegularExpression pattern;
        QString replacement;
    };
    const auto caseless = QRegularExpression::CaseInsensitiveOption;
    // The rules run in this order, each on the previous one's result. "a=fingerprint:sha-256
    // AB:CD" loses both the hash name and the hex pairs. The last rule keeps key and separator and
    // always writes a quoted value, so JSON stays well formed: "token=abc&x=1" becomes
    // "token="<redacted>"&x=1".
    static const Rule rules[] = {
        {QRegularExpression(QStringLiteral("(ice-pwd|icePassword)\\s*[:=]\\s*\\S+"), caseless), QStringLiteral("\\1:<redacted>")},
        {QRegularExpression(QStringLiteral("(fingerprint)\\s*[:=]\\s*\\S+(?:\\s+[0-9A-F]{2}(?::[0-9A-F]{2})+)?"), caseless),
         QStringLiteral("\\1:<redacted>")},
        {QRegularExpression(QStringLiteral("(bearer|GFNJWT)\\s+\\S+"), caseless), QStringLiteral("\\1 <redacted>")},
        // A cookie header's value runs to the end of its line, through every "; name=value"; a
        // quoted (JSON) one is the last rule's.
        {QRegularExpression(QStringLiteral("((?:set-)?cookie)(\\s*:\\s*)(?!\")[^\\r\\n]*"), caseless),
         QStringLiteral("\\1\\2<redacted>")},
        {QRegularExpression(QStringLiteral("(token|credential|password|api[_-]?key|private[_-]?key|signature|cookie|jwt)(\"?\\s*[:=]\\s*)(?:\"[^\"]*\"|[^\\s,;&\"}]+)"), caseless),
         QStringLiteral("\\1\\2\"<redacted>\"")},
    };
    for (const auto &rule : rules)
        text.replace(rule.pattern, rule.replacement);
    return text;
}

std::string rtcEventLogLine(std::int64_t unixMs, const QString &event, QJsonObject fields)
{
    // Inserted after the caller's fields, so a field named "event" or "t" is overwritten by the
    // record's own.
    fields.insert(QStringLiteral("event"), event);
    // JSON numbers are doubles here; a double holds whole milliseconds exactly up to 2^53, far
    // beyond present dates.
    fields.insert(QStringLiteral("t"), double(unixMs));
    // Compact JSON escapes line breaks inside strings, so one record is always one line; the
    // layer's log ends it (and refuses a record that holds a line break).
    return QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString();
}

std::string rtcEventLogEventLine(std::int64_t unixMs, const QString &event, const QString &detail)
{
    QJsonObject fields;
    if (!detail.isEmpty())
        fields.insert(QStringLiteral("detail"), withoutCredentials(detail));
    return rtcEventLogLine(unixMs, event, fields);
}

std::string rtcEventLogStatsLine(std::int64_t unixMs, const rtc::StatsReport &report)
{
    QJsonObject objects;
    for (const auto &[id, stats] : report) {
        // Skipped as a whole object, so no value of it depends on the name filter.
        if (stats.type == "certificate")
            continue;
        QJsonObject values;
        for (const auto &[name, value] : stats.values) {
            if (isCredentialName(name))
                continue;
            // Anything that is not a double is read as a string, and std::get throws for another
            // alternative. A string passes the text filter even when its name looks harmless.
            if (const auto *number = std::get_if<double>(&value))
                values.insert(QString::fromStdString(name), *number);
            else
                values.insert(QString::fromStdString(name), withoutCredentials(QString::fromStdString(std::get<std::string>(value))));
        }
        QJsonObject object{{QStringLiteral("type"), QString::fromStdString(stats.type)},
                           {QStringLiteral("timestampUs"), double(stats.timestampUs)},
                           {QStringLiteral("values"), values}};
        objects.insert(QString::fromStdString(id), object);
    }
    return rtcEventLogLine(unixMs, QStringLiteral("stats"), {{QStringLiteral("report"), objects}});
}

} // namespace veltrana
