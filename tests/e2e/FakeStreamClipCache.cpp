/*
 * Keeps encoded clips as files that processes share, and turns them into bytes and back. A request
 * first looks for a copy still in use in this process, then takes the clip's lock file, reads and
 * parses the file, and encodes only when that yields nothing. A missing file and a damaged one
 * therefore take the same path and end in a fresh file. The mutex is held for the whole request,
 * encoding included, so requests for different clips on one cache also wait for each other.
 */
#include "tests/e2e/FakeStreamClipCache.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <stdexcept>

namespace veltrana::e2e {

namespace {

const QByteArray mark = QByteArrayLiteral("VLTCLIP1");
// A clip is a few seconds; anything far larger is a damaged count.
constexpr quint32 maximumUnits = 100000;

void appendNumber(QByteArray &out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), sizeof little);
}

bool readNumber(const QByteArray &bytes, qsizetype &at, quint32 &value)
{
    // The bytes left are checked before the read, and a failure leaves both at and value as they
    // were.
    if (bytes.size() - at < qsizetype(sizeof value))
        return false;
    value = qFromLittleEndian<quint32>(bytes.constData() + at);
    at += qsizetype(sizeof value);
    return true;
}

} // namespace

QByteArray serializeStreamClip(const StreamClip &clip)
{
    QByteArray out = mark;
    appendNumber(out, quint32(clip.units.size()));
    for (const auto &unit : clip.units) {
        out.append(char(unit.keyFrame ? 1 : 0));
        appendNumber(out, quint32(unit.bytes.size()));
        out.append(reinterpret_cast<const char *>(unit.bytes.data()), qsizetype(unit.bytes.size()));
    }
    return out;
}

std::shared_ptr<StreamClip> parseStreamClip(const QByteArray &bytes, const StreamClipSpec &spec)
{
    if (!bytes.startsWith(mark))
        return nullptr;
    qsizetype at = mark.size();
    quint32 count = 0;
    // A count of zero is refused because front() below needs a unit, and the upper limit keeps a
    // damaged count from reserving a huge vector.
    if (!readNumber(bytes, at, count) || count == 0 || count > maximumUnits)
        return nullptr;
    auto clip = std::make_shared<StreamClip>();
    clip->spec = spec;
    clip->units.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        if (at >= bytes.size())
            return nullptr;
        const char key = bytes.at(at++);
        quint32 size = 0;
        // The size is read only once the flag has passed. It is compared with the bytes left, so
        // the copy below stays inside the buffer.
        if ((key != 0 && key != 1) || !readNumber(bytes, at, size) || size == 0 || qsizetype(size) > bytes.size() - at)
            return nullptr;
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData() + at);
        clip->units.push_back({std::vector<std::uint8_t>(data, data + size), key == 1});
        at += qsizetype(size);
    }
    if (at != bytes.size() || !clip->units.front().keyFrame)
        return nullptr;
    return clip;
}

StreamClipCache::StreamClipCache(QString folder) : m_folder(std::move(folder)) {}

QString StreamClipCache::defaultFolder()
{
    if (const QString chosen = qEnvironmentVariable("VELTRANA_STREAM_CLIP_CACHE"); !chosen.isEmpty())
        return chosen;
#ifdef VELTRANA_STREAM_CLIP_CACHE
    return QStringLiteral(VELTRANA_STREAM_CLIP_CACHE);
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/veltrana/stream-clips");
#endif
}

bool StreamClipCache::cached(const StreamClipSpec &spec) const
{
    return QFile::exists(QDir(m_folder).filePath(spec.cacheName()));
}

std::shared_ptr<const StreamClip> StreamClipCache::clip(const StreamClipSpec &spec)
{
    const QString name = spec.cacheName();
    // One encode per process too: the fake's sessions share what an earlier one loaded.
    std::lock_guard lock(m_mutex);
    // The map holds weak pointers, so callers alone keep a clip in memory. Once the last one lets
    // go, the next request reads the file again.
    if (auto loaded = m_loaded[name].lock())
        return loaded;
    if (!QDir().mkpath(m_folder))
        throw std::runtime_error("cannot make the clip folder " + m_folder.toStdString());
    const QString path = QDir(m_folder).filePath(name);
    // Taken before the file is read, so a process that waited here finds the clip the other one
    // has just written.
    QLockFile fileLock(path + QStringLiteral(".lock"));
    // Encoding the largest clip takes under a minute here; a holder gone for longer has died.
    fileLock.setStaleLockTime(5 * 60 * 1000);
    if (!fileLock.tryLock(10 * 60 * 1000))
        throw std::runtime_error("the clip " + name.toStdString() + " stays locked by another process");
    std::shared_ptr<const StreamClip> clip;
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        clip = parseStreamClip(file.readAll(), spec);
    if (!clip) {
        // Missing or damaged: made again and written whole, so a reader never sees half a clip.
        auto made = std::make_shared<StreamClip>(encodeStreamClip(spec));
        QSaveFile file(path);
        // The data goes to a temporary file that replaces the old one only at commit().
        if (!file.open(QIODevice::WriteOnly) || file.write(serializeStreamClip(*made)) < 0 || !file.commit())
            throw std::runtime_error("cannot write the clip " + path.toStdString() + ": " + file.errorString().toStdString());
        clip = std::move(made);
    }
    m_loaded[name] = clip;
    return clip;
}

} // namespace veltrana::e2e
