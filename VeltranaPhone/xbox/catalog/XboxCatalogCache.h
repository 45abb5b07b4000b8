#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/storage/AppDataServices.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCaching.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

class XboxCatalogCacheError : public Error
{
public:
    enum class Kind {
        noSuchFile,
        fileTooLarge,
        corruptFile,
        outOfSpace,
        writeFailed,
        removeFailed,
    };

    XboxCatalogCacheError(Kind kind, QString detail);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// Writes (bytes) or deletes (nullopt) the manifest; throws on failure. Called on the cache's queue.
using XboxCatalogManifestWriter =
    std::function<void(const std::optional<QByteArray> &bytes, const QString &folder, const QString &file)>;

struct XboxCatalogCacheLimits
{
    int capacity = 2;
    qsizetype maximumItemCount = 4096;
    qint64 maximumCost = 8 * 1024 * 1024;
    qint64 maximumEncodedSize = 16 * 1024 * 1024;
};

// The most recently used catalog snapshots per account, locale and market: an index in memory with
// least-recently-used eviction by count and estimated cost, over one manifest file,
// "catalog-v1.json", read on first use and rewritten (atomically) after every change. A manifest
// that is damaged in any way is deleted and the cache starts empty. Every operation runs on the
// cache's own queue, one at a time, so no operation ever meets a half-written file.
class XboxCatalogCache final : public XboxCatalogCaching, public XboxCatalogCacheRemoval
{
public:
    static inline const QString manifestFileName = QStringLiteral("catalog-v1.json");

    // An empty folder means the default: "XboxCatalog" in the app's own cache folder.
    explicit XboxCatalogCache(QString directory = {}, XboxCatalogCacheLimits limits = {},
                              XboxCatalogManifestWriter writer = &XboxCatalogCache::writeManifestFile);
    ~XboxCatalogCache() override;

    // The process's one cache with the default folder and limits, made on first use.
    static std::shared_ptr<XboxCatalogCache> shared();

    // The default writer: creates the folder and writes atomically, or deletes the file (a
    // missing one is no error).
    static void writeManifestFile(const std::optional<QByteArray> &bytes, const QString &folder,
                                  const QString &file);
    [[nodiscard]] static QString defaultDirectory();

    QCoro::Task<std::optional<XboxCatalogSnapshot>> snapshot(XboxCatalogCacheKey key) override;
    QCoro::Task<> store(XboxCatalogSnapshot snapshot, XboxCatalogCacheKey key) override;
    QCoro::Task<> removeSnapshots(QString accountAuthorizationIdentifier) override;
    QCoro::Task<> purgeSnapshots(QString accountAuthorizationIdentifier) override;
    // Empties the cache and deletes its folder; the disk is not read again until a memory drop.
    QCoro::Task<> removeAll() override;
    // Forgets the index (for memory pressure); the next operation reads the manifest again.
    QCoro::Task<> dropMemoryIndex();

    [[nodiscard]] const QString &directory() const;
    [[nodiscard]] QString manifestPath() const;
    [[nodiscard]] const XboxCatalogCacheLimits &limits() const;

    // Test seam: what the index holds, read on the queue.
    struct IndexState
    {
        int entryCount = 0;
        qint64 totalCost = 0;
        quint64 accessOrder = 0;
        bool didLoadManifest = false;
    };
    QCoro::Task<IndexState> indexStateForTesting();
    QCoro::Task<> setAccessOrderForTesting(quint64 accessOrder);

private:
    class State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana::xbox
