#pragma once

#include "tests/e2e/FakeStreamClip.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace veltrana::e2e {

// Encoded clips kept on disk, as a build keeps its artefacts: a clip is encoded once per machine
// and build folder and then read back, by any number of fake services at once. Any thread.
class StreamClipCache
{
public:
    explicit StreamClipCache(QString folder = defaultFolder());

    // $VELTRANA_STREAM_CLIP_CACHE, else the build folder's "stream-clips", else the user's cache.
    [[nodiscard]] static QString defaultFolder();
    [[nodiscard]] const QString &folder() const { return m_folder; }

    // The clip, read from the folder or else encoded and written there (another process encoding
    // the same clip is waited for, not repeated). Blocks; throws std::runtime_error.
    [[nodiscard]] std::shared_ptr<const StreamClip> clip(const StreamClipSpec &spec);
    // True when the clip is on disk already, so clip() will not encode.
    [[nodiscard]] bool cached(const StreamClipSpec &spec) const;

private:
    QString m_folder;
    std::mutex m_mutex;
    std::map<QString, std::weak_ptr<const StreamClip>> m_loaded;
};

// The clip's file form: "VLTCLIP1", the unit count, then per unit its key flag and size (little
// endian) and its bytes. Exposed for tests of a damaged file.
[[nodiscard]] QByteArray serializeStreamClip(const StreamClip &clip);
// Null on any damage: a wrong mark, a count or size past the end, a clip without a first key frame.
[[nodiscard]] std::shared_ptr<StreamClip> parseStreamClip(const QByteArray &bytes, const StreamClipSpec &spec);

} // namespace veltrana::e2e
