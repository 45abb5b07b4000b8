/*
 * Builds the table of channel version ranges and chat audio settings, and moves it to and from
 * JSON. standard() fills in the fixed values, toJson() writes them as nested objects, and
 * fromJson() reads the same shape back. The key names in the writer and the reader must stay
 * identical, or output of one is refused by the other. Nothing is shared between calls, since each
 * one works on its own value.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSDPConfiguration.h"

#include "VeltranaPhone/core/Json.h"

namespace veltrana::xbox {

namespace {

// Braces build an ordered object, so minVersion is written before maxVersion.
json::OrderedJsonObject rangeJson(const XboxCloudSDPConfiguration::VersionRange &range)
{
    return {{QStringLiteral("minVersion"), range.minVersion}, {QStringLiteral("maxVersion"), range.maxVersion}};
}

// The key doubles as the error path, so a missing maxVersion under "input" is reported with
// "input" as its parent. An inverted range such as 5 to 2 is taken as it is, and contains() then
// answers false for it.
XboxCloudSDPConfiguration::VersionRange readRange(const QJsonObject &parent, QStringView key)
{
    const QString path = key.toString();
    const QJsonObject object = json::requireObject(parent, key);
    return {json::requireInt64(object, u"minVersion", path), json::requireInt64(object, u"maxVersion", path)};
}

} // namespace

XboxCloudSDPConfiguration XboxCloudSDPConfiguration::standard()
{
    XboxCloudSDPConfiguration configuration;
    configuration.chatStream = {1, 1};
    configuration.control = {1, 3};
    configuration.input = {1, 10};
    // Both bounds are inclusive: contains(9) and contains(10) hold here, contains(8) does not.
    configuration.unreliableinput = {9, 10};
    configuration.useUnreliableInput = true;
    configuration.reliableinput = {9, 10};
    configuration.message = {1, 1};
    // Positional initialisation in declaration order: bytesPerSample 2, then codec and container,
    // numChannels 1 and sampleFrequencyHz 24000. Reordering the struct's integer fields would
    // silently swap these values.
    configuration.chatConfiguration = {2, {QStringLiteral("opus"), QStringLiteral("webm")}, 1, 24000};
    configuration.chat = {1, 1};
    return configuration;
}

json::OrderedJsonObject XboxCloudSDPConfiguration::toJson() const
{
    const json::OrderedJsonObject format{{QStringLiteral("codec"), chatConfiguration.format.codec},
                                         {QStringLiteral("container"), chatConfiguration.format.container}};
    const json::OrderedJsonObject chatJson{{QStringLiteral("bytesPerSample"), chatConfiguration.bytesPerSample},
                                           {QStringLiteral("format"), format},
                                           {QStringLiteral("numChannels"), chatConfiguration.numChannels},
                                           {QStringLiteral("sampleFrequencyHz"), chatConfiguration.sampleFrequencyHz}};
    // The order of this list is the order of the output, so a new field belongs at its place in
    // the declaration.
    return {{QStringLiteral("chatStream"), rangeJson(chatStream)},
            {QStringLiteral("control"), rangeJson(control)},
            {QStringLiteral("input"), rangeJson(input)},
            {QStringLiteral("unreliableinput"), rangeJson(unreliableinput)},
            {QStringLiteral("useUnreliableInput"), useUnreliableInput},
            {QStringLiteral("reliableinput"), rangeJson(reliableinput)},
            {QStringLiteral("message"), rangeJson(message)},
            {QStringLiteral("chatConfiguration"), chatJson},
            {QStringLiteral("chat"), rangeJson(chat)}};
}

// Starts from the struct defaults but overwrites each field, so no default can hide an absent key.
// The first failing read throws and the partly filled value is dropped.
XboxCloudSDPConfiguration XboxCloudSDPConfiguration::fromJson(const QJsonObject &object)
{
    XboxCloudSDPConfiguration configuration;
    configuration.chatStream = readRange(object, u"chatStream");
    configuration.control = readRange(object, u"control");
    configuration.input = readRange(object, u"input");
    configuration.unreliableinput = readRange(object, u"unreliableinput");
    configuration.useUnreliableInput = json::requireBool(object, u"useUnreliableInput");
    configuration.reliableinput = readRange(object, u"reliableinput");
    configuration.message = readRange(object, u"message");
    const QJsonObject chat = json::requireObject(object, u"chatConfiguration");
    // The chat paths are spelled out because these objects sit one and two levels deep, and an
    // error should name the full location.
    const QString chatPath = QStringLiteral("chatConfiguration");
    const QJsonObject format = json::requireObject(chat, u"format", chatPath);
    const QString formatPath = QStringLiteral("chatConfiguration.format");
    configuration.chatConfiguration = {json::requireInt64(chat, u"bytesPerSample", chatPath),
                                       {json::requireString(format, u"codec", formatPath),
                                        json::requireString(format, u"container", formatPath)},
                                       json::requireInt64(chat, u"numChannels", chatPath),
                                       json::requireInt64(chat, u"sampleFrequencyHz", chatPath)};
    configuration.chat = readRange(object, u"chat");
    return configuration;
}

} // namespace veltrana::xbox
