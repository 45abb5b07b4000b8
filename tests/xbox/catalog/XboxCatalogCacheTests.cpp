/*
 * Checks the catalog cache on disk, and its counterpart in memory, through their answers and
 * through the manifest file itself. The fixture gives each test a temporary folder and reads or
 * writes the manifest behind the cache's back. A second cache over the same folder plays the part
 * of a restart. Failures come from a writer that throws on demand or from a folder that really is
 * read-only. The operations are asynchronous, and runSync carries each to its end before the next
 * step.
 */
#include "tests/xbox/catalog/CatalogItems.h"

#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogMemoryCache.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::runSync;

// Keys made here differ by account alone unless a test names a market.
XboxCatalogCacheKey key(QString account, std::optional<QString> market = QStringLiteral("US"))
{
    return {xboxCloudGamingProviderIdentifier, std::move(account), QStringLiteral("en-US"), std::move(market)};
}

// The fixed date makes two snapshots of the same ids equal, so what comes back from disk can be
// compared with a newly built one.
XboxCatalogSnapshot snapshotOf(std::initializer_list<const char *> ids)
{
    std::vector<XboxCatalogItem> items;
    for (const char *id : ids)
        items.push_back(testing::item(id));
    return XboxCatalogSnapshot(items, QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC));
}


// Makes a folder read-only for this process while it lives: by its mode for an ordinary user, by
// the immutable flag for root, whom the mode does not stop.
class ReadOnlyFolder
{
public:
    // Does not throw: when the folder cannot be protected, active() stays false and the test has
    // to ask.
    explicit ReadOnlyFolder(const QString &path) : m_path(QFile::encodeName(path))
    {
        // Mode 0500 keeps reading and entering allowed, so the manifest can still be read while
        // nothing in the folder can be created, replaced or deleted.
        if (::geteuid() != 0) {
            m_active = ::chmod(m_path.constData(), 0500) == 0;
            return;
        }
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        int flags = 0;
        // The present flags are read first because setting them replaces the whole set. A file
        // system without these flags fails here and leaves the folder as it was.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            // Set together, so the destructor knows that the flag has to be undone and not the
            // mode.
            m_active = m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
    }
    // Must run before the temporary root is deleted, since a protected folder could not be
    // emptied. Keeping the guard in an inner block sees to that, also when the test returns early.
    ~ReadOnlyFolder()
    {
        if (!m_active)
            return;
        if (!m_immutable) {
            ::chmod(m_path.constData(), 0700);
            return;
        }
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would lift the protection when it was destroyed, while the first guard still counted
    // on it.
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    [[nodiscard]] bool active() const { return m_active; }

private:
    QByteArray m_path;
    bool m_active = false;
    bool m_immutable = false;
};

class XboxCatalogCacheTest : public ::testing::Test
{
protected:
    // May be called repeatedly in a test; the caches then share the folder but not their memory.
    std::unique_ptr<XboxCatalogCache> makeCache(XboxCatalogCacheLimits limits = {},
                                                XboxCatalogManifestWriter writer = &XboxCatalogCache::writeManifestFile)
    {
        return std::make_unique<XboxCatalogCache>(folder(), limits, std::move(writer));
    }
    // A subfolder that does not exist at first, so the cache has to create it and may delete it
    // whole without touching the temporary root.
    [[nodiscard]] QString folder() const { return QDir(m_root.path()).filePath("XboxCatalog"); }
    [[nodiscard]] QString manifest() const { return QDir(folder()).filePath(XboxCatalogCache::manifestFileName); }

    // A missing or unreadable manifest gives an empty object, which then shows as zero entries.
    QJsonObject readManifest() const
    {
        QFile file(manifest());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Goes around the cache, so one that has already loaded its index does not learn of the
    // change. The file is closed on return, before a cache opens it.
    void writeManifest(const QByteArray &bytes) const
    {
        QDir().mkpath(folder());
        QFile file(manifest());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Has the same three fields the cache writes, which lets a test choose the access order
    // freely.
    static QJsonObject entry(const XboxCatalogCacheKey &k, const XboxCatalogSnapshot &s, qint64 order)
    {
        return {{"accessOrder", order}, {"key", encode(k)}, {"snapshot", encode(s)}};
    }
    static QByteArray manifestOf(QJsonArray entries, int schemaVersion = 1)
    {
        return QJsonDocument(QJsonObject{{"schemaVersion", schemaVersion}, {"entries", entries}}).toJson();
    }

    QTemporaryDir m_root;
};

// The default limits keep two snapshots, so each third store pushes one out.
TEST_F(XboxCatalogCacheTest, KeepsTheMostRecentlyUsedSnapshotsOnDiskAndReadsThemBack)
{
    auto cache = makeCache();
    runSync(cache->store(snapshotOf({"A"}), key("one")));
    runSync(cache->store(snapshotOf({"B"}), key("two")));
    runSync(cache->store(snapshotOf({"C"}), key("three")));
    EXPECT_FALSE(runSync(cache->snapshot(key("one")))) << "capacity 2 evicts the oldest";

    // The read makes "two" newer than "three", so storing "four" evicts "three" although it was
    // stored later.
    runSync(cache->snapshot(key("two")));
    runSync(cache->store(snapshotOf({"D"}), key("four")));
    EXPECT_TRUE(runSync(cache->snapshot(key("two")))) << "reading refreshed it";
    EXPECT_FALSE(runSync(cache->snapshot(key("three"))));

    // The manifest as the last store left it (reads write nothing): sorted keys, oldest first;
    // a fresh cache reads the same snapshots back.
    const QJsonObject stored = readManifest();
    EXPECT_EQ(stored.keys(), (QStringList{"entries", "schemaVersion"}));
    EXPECT_EQ(stored["schemaVersion"].toInt(), 1);
    const QJsonArray entries = stored["entries"].toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]["key"]["accountAuthorizationIdentifier"].toString(), "two");
    EXPECT_EQ(entries[1]["key"]["accountAuthorizationIdentifier"].toString(), "four");
    EXPECT_EQ(entries[0].toObject().keys(), (QStringList{"accessOrder", "key", "snapshot"}));

    auto reopened = makeCache();
    EXPECT_EQ(runSync(reopened->snapshot(key("two"))), snapshotOf({"B"}));
    EXPECT_EQ(runSync(reopened->snapshot(key("four"))), snapshotOf({"D"}));
}

// Covers keys that are not accepted and a snapshot over the item limit. A refused store must not
// leave the earlier snapshot to be served in its place.
TEST_F(XboxCatalogCacheTest, RefusesWhatItMustNotKeepAndDropsTheOldEntryUnderThatKey)
{
    XboxCatalogCacheLimits limits;
    limits.maximumItemCount = 2;
    auto cache = makeCache(limits);
    auto badProvider = key("one");
    badProvider.providerIdentifier = "Xbox-Cloud-Gaming";
    auto longMarket = key("one", QString(17, 'M'));
    auto noLocale = key("one");
    noLocale.localeIdentifier.clear();
    const struct
    {
        const char *name;
        XboxCatalogCacheKey key;
        XboxCatalogSnapshot snapshot;
    } cases[] = {
        {"provider in another case", badProvider, snapshotOf({"A"})},
        {"market of 17 bytes", longMarket, snapshotOf({"A"})},
        {"empty locale", noLocale, snapshotOf({"A"})},
        {"too many items", key("one"), snapshotOf({"A", "B", "C"})},
    };
    // In the first three cases the key itself is bad, so "OLD" is not kept either. In the last the
    // key is good: "OLD" with its one item is stored, then three items exceed the limit of two and
    // take "OLD" away with them.
    for (const auto &c : cases) {
        runSync(cache->store(snapshotOf({"OLD"}), c.key));
        runSync(cache->store(c.snapshot, c.key));
        EXPECT_FALSE(runSync(cache->snapshot(c.key))) << c.name;
    }

    XboxCatalogCacheLimits cheap;
    cheap.maximumCost = 150; // one small item costs about 160
    auto small = std::make_unique<XboxCatalogCache>(QDir(m_root.path()).filePath("small"), cheap);
    runSync(small->store(snapshotOf({"A"}), key("one")));
    EXPECT_FALSE(runSync(small->snapshot(key("one"))));
    // A refused snapshot must not leave its cost in the sum, or later stores would evict too
    // early.
    EXPECT_EQ(runSync(small->indexStateForTesting()).totalCost, 0);
}

TEST_F(XboxCatalogCacheTest, TheTotalCostEvictsTheLeastRecentlyUsedInBothCaches)
{
    // Three snapshots fit by count, but only two by their summed cost.
    const qint64 one = estimatedCatalogCost(snapshotOf({"A"}));
    // The budget below is reckoned in units of one snapshot, so it holds only if they cost the
    // same.
    ASSERT_EQ(estimatedCatalogCost(snapshotOf({"B"})), one);
    // Two and a half snapshots: two cost 2 units and fit, a third would make 3 and force an
    // eviction.
    const qint64 budget = 2 * one + one / 2;
    // The count limit of three is not exceeded here, which leaves the cost as the sole reason to
    // evict.
    auto disk = makeCache(XboxCatalogCacheLimits{3, 4096, budget, 16 * 1024 * 1024});
    XboxCatalogMemoryCache memory(3, 4096, budget);
    // Both caches go through the same steps by way of their common interface.
    for (XboxCatalogCaching *cache : std::initializer_list<XboxCatalogCaching *>{disk.get(), &memory}) {
        runSync(cache->store(snapshotOf({"A"}), key("a")));
        runSync(cache->store(snapshotOf({"B"}), key("b")));
        runSync(cache->snapshot(key("a"))); // "b" is now the least recently used
        runSync(cache->store(snapshotOf({"C"}), key("c")));
        EXPECT_TRUE(runSync(cache->snapshot(key("a"))));
        EXPECT_FALSE(runSync(cache->snapshot(key("b"))));
        EXPECT_TRUE(runSync(cache->snapshot(key("c"))));
    }
    EXPECT_EQ(runSync(disk->indexStateForTesting()).totalCost, 2 * one);
    EXPECT_EQ(readManifest()["entries"].toArray().size(), 2);
}

// Each damaged form must be refused whole and the file removed, after which the cache works as if
// new.
TEST_F(XboxCatalogCacheTest, ADamagedManifestIsDeletedAndTheCacheStartsEmpty)
{
    const QJsonObject good = entry(key("one"), snapshotOf({"A"}), 1);
    // The accounts are "0" to "8", none of them the "one" looked up below. For this case it is the
    // deleted file, not the empty answer, that shows the refusal.
    QJsonArray nine;
    for (int i = 0; i < 9; ++i)
        nine.append(entry(key(QString::number(i)), snapshotOf({"A"}), i));
    // JSON values are copies, so the altered item has to be put back level by level: item, list,
    // snapshot, entry. Nothing but the routes differs from the good entry.
    QJsonObject badSnapshot = good;
    QJsonObject snapshot = good["snapshot"].toObject();
    QJsonArray items = snapshot["items"].toArray();
    QJsonObject firstItem = items[0].toObject();
    firstItem["routes"] = QJsonArray{};
    items[0] = firstItem;
    snapshot["items"] = items;
    badSnapshot["snapshot"] = snapshot;
    // Cutting 20 bytes off the end removes the closing brackets, so the text no longer parses.
    const QByteArray truncated = manifestOf({good}).chopped(20);

    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"schema version 2", manifestOf({good}, 2)},
        {"nine entries", manifestOf(nine)},
        {"the same key twice", manifestOf({good, entry(key("one"), snapshotOf({"B"}), 2)})},
        {"an item without routes", manifestOf({badSnapshot})},
        {"truncated", truncated},
        {"not JSON", "\xff\xfe garbage"},
    };
    for (const auto &c : cases) {
        writeManifest(c.bytes);
        auto cache = makeCache();
        EXPECT_FALSE(runSync(cache->snapshot(key("one")))) << c.name;
        EXPECT_FALSE(QFile::exists(manifest())) << c.name;
        runSync(cache->store(snapshotOf({"C"}), key("one")));
        EXPECT_EQ(readManifest()["entries"].toArray().size(), 1) << c.name << ": the next store writes afresh";
    }

    // Too large a file, and a FIFO in the manifest's place, are refused without reading them.
    writeManifest(QByteArray(4096, ' '));
    // The file holds 4096 bytes against a limit of 1024.
    XboxCatalogCacheLimits tiny;
    tiny.maximumEncodedSize = 1024;
    EXPECT_FALSE(runSync(makeCache(tiny)->snapshot(key("one"))));
    EXPECT_FALSE(QFile::exists(manifest()));
    // The path is free because the oversized file was just deleted. Opening a FIFO for reading
    // normally blocks until a writer appears, so the five-second limit on the lookup turns a hang
    // into a failure.
    ASSERT_EQ(::mkfifo(QFile::encodeName(manifest()).constData(), 0600), 0);
    EXPECT_FALSE(runSync(makeCache()->snapshot(key("one")), std::chrono::seconds(5)));
}

// The two ways to empty the memory differ: a drop means the disk is read again, while removeAll
// leaves the cache knowing that it is empty.
TEST_F(XboxCatalogCacheTest, RemoveAllAndMemoryDropsDecideWhenTheDiskIsReadAgain)
{
    auto cache = makeCache();
    runSync(cache->store(snapshotOf({"A"}), key("one")));
    runSync(cache->dropMemoryIndex());
    EXPECT_FALSE(runSync(cache->indexStateForTesting()).didLoadManifest);
    EXPECT_TRUE(runSync(cache->snapshot(key("one")))) << "read from disk again";

    runSync(cache->removeAll());
    EXPECT_FALSE(QDir(folder()).exists());
    // Puts a valid manifest back by hand, so the lookup would succeed if the cache loaded it.
    writeManifest(manifestOf({entry(key("one"), snapshotOf({"A"}), 1)}));
    EXPECT_FALSE(runSync(cache->snapshot(key("one")))) << "not read back after removeAll";
    QDir(folder()).removeRecursively();
    EXPECT_NO_THROW(runSync(cache->removeAll())) << "a missing folder is no error";

    runSync(cache->store(snapshotOf({"A"}), key("one")));
    runSync(cache->removeSnapshots("one"));
    EXPECT_FALSE(QFile::exists(manifest())) << "an empty cache has no manifest";
}

// Clearing the caches deletes the cache's folder whole, so the default one is the app's own, never
// a folder of that name in the cache folder all programs share: such a folder (older builds kept
// the catalog there, another program may keep anything) is neither read nor deleted.
TEST_F(XboxCatalogCacheTest, TheDefaultFolderIsTheAppsOwnAndTheSharedOneIsLeftAlone)
{
    // These names are global to the process and decide the cache path, so they are kept here and
    // put back at the end for the other tests.
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // Test mode moves the standard paths away from the user's real cache folders, which this test
    // would otherwise write to and delete from.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("brenhallow"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltrana"));
    const QString own = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("XboxCatalog");
    const QString shared = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath("XboxCatalog");
    ASSERT_TRUE(QDir().mkpath(shared));
    {
        QFile foreign(QDir(shared).filePath(XboxCatalogCache::manifestFileName));
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        // A valid entry for the very key looked up below; a damaged one would be refused anyway
        // and prove nothing.
        foreign.write(manifestOf({entry(key("one"), snapshotOf({"A"}), 1)}));
    }

    EXPECT_EQ(XboxCatalogCache::defaultDirectory(), own);
    {
        // Made without a folder, so it takes the default one.
        XboxCatalogCache cache;
        EXPECT_FALSE(runSync(cache.snapshot(key("one")))) << "the shared folder was read";
        runSync(cache.store(snapshotOf({"B"}), key("two")));
        EXPECT_TRUE(QFile::exists(QDir(own).filePath(XboxCatalogCache::manifestFileName)));
        runSync(cache.removeAll());
    }
    EXPECT_FALSE(QDir(own).exists());
    EXPECT_TRUE(QFile::exists(QDir(shared).filePath(XboxCatalogCache::manifestFileName))) << "the shared folder was deleted";

    QDir(shared).removeRecursively();
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    QStandardPaths::setTestModeEnabled(false);
}

// Access orders are unsigned counters: one step past the maximum would wrap to zero and make the
// newest entry look the oldest.
TEST_F(XboxCatalogCacheTest, AccessOrdersAreRenumberedBeforeTheyWrapAndTiesAreWrittenByKey)
{
    auto cache = makeCache(XboxCatalogCacheLimits{3, 4096, 8 * 1024 * 1024, 16 * 1024 * 1024});
    runSync(cache->store(snapshotOf({"A"}), key("a")));
    runSync(cache->store(snapshotOf({"B"}), key("b")));
    runSync(cache->setAccessOrderForTesting(std::numeric_limits<quint64>::max()));
    // The read needs a new number, so "a" and "b" first become 1 and 2, then "a" moves to 3. The
    // store of "c" follows, and the file lists "b", "a", "c".
    runSync(cache->snapshot(key("a")));
    EXPECT_EQ(runSync(cache->indexStateForTesting()).accessOrder, 3u) << "renumbered 1, 2, then 3 handed out";
    runSync(cache->store(snapshotOf({"C"}), key("c")));
    const QJsonArray renumbered = readManifest()["entries"].toArray();
    ASSERT_EQ(renumbered.size(), 3);
    EXPECT_EQ(renumbered[0]["key"]["accountAuthorizationIdentifier"].toString(), "b");
    EXPECT_EQ(renumbered[1]["key"]["accountAuthorizationIdentifier"].toString(), "a");
    EXPECT_EQ(renumbered[1]["accessOrder"].toInt(), 3);

    // Both entries have order 5 and "zeta" stands first in the file, so "alpha" coming first
    // afterwards is the work of the key comparison.
    writeManifest(manifestOf({entry(key("zeta"), snapshotOf({"A"}), 5), entry(key("alpha"), snapshotOf({"B"}), 5)}));
    auto tied = makeCache();
    runSync(tied->removeSnapshots("nobody")); // loads, then rewrites
    const QJsonArray written = readManifest()["entries"].toArray();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0]["key"]["accountAuthorizationIdentifier"].toString(), "alpha");
}

// Compares purging and removing when the disk refuses, then looks at a memory drop, a restart and
// the recovery once writing works again.
TEST_F(XboxCatalogCacheTest, RemovingAnAccountNeverLetsItsSnapshotsComeBack)
{
    bool failWrites = false;
    // The writer refers to failWrites, so the test can switch it while the cache lives. The flag
    // is declared first and therefore outlives the cache. Deletions, which arrive without bytes,
    // fail too.
    auto cache = makeCache({}, [&failWrites](const std::optional<QByteArray> &bytes, const QString &folder,
                                              const QString &file) {
        if (failWrites)
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::writeFailed, "read-only folder");
        XboxCatalogCache::writeManifestFile(bytes, folder, file);
    });
    runSync(cache->store(snapshotOf({"A"}), key("one")));
    runSync(cache->store(snapshotOf({"B"}), key("two")));
    failWrites = true;

    // Purge: from memory and disk together, or from neither.
    EXPECT_THROW(runSync(cache->purgeSnapshots("one")), XboxCatalogCacheError);
    EXPECT_TRUE(runSync(cache->snapshot(key("one"))));
    EXPECT_EQ(readManifest()["entries"].toArray().size(), 2);

    // Remove: gone from memory at once; the failure is reported, and a memory drop cannot bring
    // the stale file back.
    EXPECT_THROW(runSync(cache->removeSnapshots("one")), XboxCatalogCacheError);
    EXPECT_FALSE(runSync(cache->snapshot(key("one"))));
    runSync(cache->dropMemoryIndex());
    EXPECT_FALSE(runSync(cache->snapshot(key("one"))));
    // Still served because the drop could not write the pending removal, and so the index was
    // kept.
    EXPECT_TRUE(runSync(cache->snapshot(key("two"))));
    // Nor can a restart, while the stale file is still there: the manifest is not trusted at all.
    ASSERT_TRUE(QFile::exists(manifest()));
    {
        // This writer fails as well, so the restarted cache can neither rewrite nor delete the
        // stale file and has to ignore it. Account "two" is lost along with "one".
        auto restarted = makeCache({}, [](const std::optional<QByteArray> &, const QString &, const QString &) {
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::writeFailed, "read-only folder");
        });
        EXPECT_FALSE(runSync(restarted->snapshot(key("one"))));
        EXPECT_FALSE(runSync(restarted->snapshot(key("two"))));
    }

    failWrites = false;
    runSync(cache->dropMemoryIndex()); // the write succeeds now, then the index goes
    EXPECT_FALSE(runSync(cache->indexStateForTesting()).didLoadManifest);
    EXPECT_FALSE(runSync(cache->snapshot(key("one"))));
    // The pending write carried "two" to disk before the index was dropped, so this lookup reads
    // it from there.
    EXPECT_TRUE(runSync(cache->snapshot(key("two"))));
}

// The same rules as with the failing writer, now with refusals from the file system.
TEST_F(XboxCatalogCacheTest, RemovalOnAReadOnlyFolderFailsLoudlyAndNothingComesBack)
{
    // Both stores have to come before the folder is protected, so that there is a manifest to fail
    // on.
    auto cache = makeCache();
    runSync(cache->store(snapshotOf({"A"}), key("one")));
    runSync(cache->store(snapshotOf({"B"}), key("two")));
    {
        const ReadOnlyFolder readOnly(folder());
        if (!readOnly.active())
            GTEST_SKIP() << "this file system cannot make the folder read-only";

        // The real writer, not a stand-in: neither the rewrite nor the deletion can be made.
        EXPECT_THROW(runSync(cache->purgeSnapshots("one")), XboxCatalogCacheError);
        EXPECT_TRUE(runSync(cache->snapshot(key("one")))) << "a failed purge keeps everything";
        EXPECT_THROW(runSync(cache->removeSnapshots("one")), XboxCatalogCacheError);
        EXPECT_FALSE(runSync(cache->snapshot(key("one"))));
        runSync(cache->dropMemoryIndex());
        EXPECT_FALSE(runSync(cache->snapshot(key("one")))) << "the file that still holds them is not read back";
        EXPECT_TRUE(runSync(cache->snapshot(key("two"))));
        // It throws because the file stays, yet it empties the cache all the same, as the lookup
        // of "two" after the restart shows.
        EXPECT_THROW(runSync(cache->removeAll()), XboxCatalogCacheError);
        // The file must still be there, or the empty answers below would prove nothing about
        // ignoring it.
        EXPECT_TRUE(QFile::exists(manifest()));
        // What a failed removal left behind is not read back after a restart either.
        auto restarted = makeCache();
        EXPECT_FALSE(runSync(restarted->snapshot(key("one"))));
        EXPECT_FALSE(runSync(restarted->snapshot(key("two")))) << "emptied by removeAll";
    }
    // Writable again: the next removal succeeds and a fresh cache finds nothing of the account.
    runSync(cache->store(snapshotOf({"C"}), key("three")));
    runSync(cache->removeSnapshots("one"));
    auto reopened = makeCache();
    EXPECT_FALSE(runSync(reopened->snapshot(key("one"))));
    EXPECT_TRUE(runSync(reopened->snapshot(key("three"))));
}

// When the new manifest cannot be written but the old one can be deleted, the removal counts as
// done: no trace of the account is left on disk.
TEST_F(XboxCatalogCacheTest, AWriteThatCannotBeMadeDeletesTheStaleManifest)
{
    bool failWrites = false;
    auto cache = makeCache({}, [&failWrites](const std::optional<QByteArray> &bytes, const QString &folder,
                                              const QString &file) {
        // Fails for new contents alone. A call without bytes asks for deletion and goes through to
        // the real writer, unlike in the test where both fail.
        if (failWrites && bytes)
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::outOfSpace, {});
        XboxCatalogCache::writeManifestFile(bytes, folder, file);
    });
    runSync(cache->store(snapshotOf({"A"}), key("one")));
    runSync(cache->store(snapshotOf({"B"}), key("two")));
    failWrites = true;
    EXPECT_NO_THROW(runSync(cache->removeSnapshots("one")));
    EXPECT_FALSE(QFile::exists(manifest())) << "the manifest that still held the account is deleted";
    // The remaining snapshot now exists in memory alone, so a restart at this point would not find
    // it.
    EXPECT_TRUE(runSync(cache->snapshot(key("two")))) << "the rest stays in memory";
}

// This cache is limited to one snapshot of at most two items.
TEST(XboxCatalogMemoryCache, EvictsByCountAndCostWithoutCheckingKeys)
{
    XboxCatalogMemoryCache cache(1, 2, 8 * 1024 * 1024);
    // A foreign provider and an empty locale, either of which the disk cache refuses.
    XboxCatalogCacheKey anyKey{"another-provider", "one", "", std::nullopt};
    runSync(cache.store(snapshotOf({"A"}), anyKey));
    EXPECT_TRUE(runSync(cache.snapshot(anyKey)));
    // Three items exceed the limit of two, so the snapshot is not kept and "A" under the same key
    // goes too.
    runSync(cache.store(snapshotOf({"A", "B", "C"}), anyKey));
    EXPECT_FALSE(runSync(cache.snapshot(anyKey))) << "an over-limit snapshot empties its key";

    runSync(cache.store(snapshotOf({"A"}), key("one")));
    runSync(cache.store(snapshotOf({"B"}), key("two")));
    // With room for one snapshot, storing "two" has evicted "one".
    EXPECT_FALSE(runSync(cache.snapshot(key("one"))));
    // The purge has no file to rewrite here, so it succeeds and the account is gone at once.
    EXPECT_NO_THROW(runSync(cache.purgeSnapshots("two")));
    EXPECT_FALSE(runSync(cache.snapshot(key("two"))));
}

} // namespace
} // namespace veltrana::xbox
