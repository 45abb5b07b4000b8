#pragma once

#include "VeltranaPhone/core/JsonWriter.h"

#include <QJsonObject>
#include <QString>

namespace veltrana::xbox {

// The channel versions and chat format the client offers with an SDP offer.
struct XboxCloudSDPConfiguration
{
    struct VersionRange
    {
        qint64 minVersion = 1;
        qint64 maxVersion = 1;

        [[nodiscard]] bool contains(qint64 version) const
        {
            return minVersion <= maxVersion && minVersion <= version && version <= maxVersion;
        }
        friend bool operator==(const VersionRange &, const VersionRange &) = default;
    };
    struct ChatFormat
    {
        QString codec;
        QString container;
        friend bool operator==(const ChatFormat &, const ChatFormat &) = default;
    };
    struct ChatConfiguration
    {
        qint64 bytesPerSample = 0;
        ChatFormat format;
        qint64 numChannels = 0;
        qint64 sampleFrequencyHz = 0;
        friend bool operator==(const ChatConfiguration &, const ChatConfiguration &) = default;
    };

    VersionRange chatStream;
    VersionRange control;
    VersionRange input;
    VersionRange unreliableinput;
    bool useUnreliableInput = false;
    VersionRange reliableinput;
    VersionRange message;
    ChatConfiguration chatConfiguration;
    VersionRange chat;

    // What the built-in compatibility profile offers.
    [[nodiscard]] static XboxCloudSDPConfiguration standard();

    // Keys in declaration order.
    [[nodiscard]] json::OrderedJsonObject toJson() const;
    // Strict: every key required with its type; throws JSONDecodeError.
    [[nodiscard]] static XboxCloudSDPConfiguration fromJson(const QJsonObject &object);

    friend bool operator==(const XboxCloudSDPConfiguration &, const XboxCloudSDPConfiguration &) = default;
};

} // namespace veltrana::xbox
