#pragma once

#include <QJsonObject>

#include <functional>

namespace veltrana {

// A stored value whose record does not decode reads as absent. The store keeps records in their
// JSON forms and asks these checks whether one is usable; the defaults use the records' own
// decoders where they exist, and a check of the keys the store and its callers rely on where
// the record's owner has not landed yet (the last-session record).
struct StoredRecordChecks
{
    using Check = std::function<bool(const QJsonObject &)>;

    // A catalog or library game: decodes as GameInfo, with "isInLibrary" a flag and "variants" a
    // list of objects whose "isOwned" is a flag when present.
    Check game;
    Check streamSettings; // decodes as StreamSettings (every key optional, but typed)
    Check lastSession; // "sessionId", "serverIp", "appId", "base" texts and a "createdAt" date
    Check subscription; // decodes as SubscriptionInfo
    Check xboxStreamSettings; // decodes as XboxCloudStreamSettings (lenient in some keys, typed in others)

    [[nodiscard]] static StoredRecordChecks defaults();
};

} // namespace veltrana
