/*
 * Clears one provider's cached data at a time through AppDataManager and checks what is left on
 * disk, which collaborators were called and which items a CacheClearError names. The fixture hands
 * the manager a store, the caches folder and counting or scripted doubles. Each test plants files
 * and sets failure flags first, runs the clear to its end with runSync, then reads the doubles'
 * counters. The manager shares the doubles with the fixture, so a flag set after it was built
 * still takes effect. An item that cannot be removed does not stop the others: the error is raised
 * with all failed names together.
 */
#include "FakeAppDataServices.h"
#include "StoreFixture.h"

#include "VeltranaPhone/storage/AppDataManager.h"
#include "VeltranaPhone/storage/CacheClearError.h"
#include "VeltranaPhone/storage/CacheFileNames.h"
#include "VeltranaPhone/core/Logging.h"

#include "tests/media/audio/LogCapture.h"

#include <system_error>

using namespace veltrana;
using veltrana::testing::runSync;
using veltrana::testing::thrownBy;

namespace {

using veltrana::testing::CountingPrefetcher;
using veltrana::testing::CountingZoneClient;
using veltrana::testing::ScriptedArtworkCache;
using veltrana::testing::ScriptedXboxCatalog;

class AppDataManagerTest : public veltrana::testing::StoreFixture
{
protected:
    // Built on the first call and then reused, so repeated clears within a test go through one
    // manager. The parts carry a raw pointer to the store taken at that moment, so a test that
    // swaps m_store has to do so before its first call.
    AppDataManager &manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<AppDataManager>(
                AppDataManagerParts{m_store.get(), cachesPath(), m_hero, m_box, m_zone, m_catalog, m_artwork});
        return *m_manager;
    }
    // Makes a folder with a file one level further down, so that only a recursive removal can get
    // rid of it. The ASSERT leaves just this helper when the file cannot be opened; the calling
    // test goes on.
    void makeFolder(const QString &name) const
    {
        QDir().mkpath(cacheFile(name) + QStringLiteral("/sub"));
        QFile log(cacheFile(name) + QStringLiteral("/sub/log.txt"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    }

    std::shared_ptr<CountingPrefetcher> m_hero = std::make_shared<CountingPrefetcher>();
    std::shared_ptr<CountingPrefetcher> m_box = std::make_shared<CountingPrefetcher>();
    std::shared_ptr<CountingZoneClient> m_zone = std::make_shared<CountingZoneClient>();
    std::shared_ptr<ScriptedXboxCatalog> m_catalog = std::make_shared<ScriptedXboxCatalog>();
    std::shared_ptr<ScriptedArtworkCache> m_artwork = std::make_shared<ScriptedArtworkCache>();
    // Declared last, so it is destroyed first, before the doubles above and the store in the base
    // class that it works on.
    std::unique_ptr<AppDataManager> m_manager;
};

} // namespace

TEST_F(AppDataManagerTest, ClearingGFNRemovesItsCachesAndDiagnosticLogsAndNothingOfXbox)
{
    const QString catalog = cachefiles::catalogFileName(QStringLiteral("en_US"), std::nullopt);
    writeCacheFile(catalog, "{}");
    makeFolder(QStringLiteral("StreamHealth"));
    makeFolder(QStringLiteral("XboxRTCEventLogs"));
    // No "RTCEventLogs" folder at all: that is no failure.

    EXPECT_NO_THROW(runSync(manager().clearCaches(CloudGamingProvider::riRodavNow)));
    // One name left out of three planted: the catalog file and StreamHealth are gone, and the Xbox
    // logs stay.
    EXPECT_EQ(cacheFileNames(), QStringList{QStringLiteral("XboxRTCEventLogs")});
    EXPECT_EQ(m_hero->cancellations, 1);
    EXPECT_EQ(m_box->cancellations, 1);
    EXPECT_EQ(m_zone->clearings, 1);
    EXPECT_EQ(m_catalog->removals, 0);
    EXPECT_EQ(m_artwork->clearings, 1);
    // The generation goes from 0 to 1, which makes the store drop ownership writes that were
    // prepared before the clear.
    EXPECT_EQ(m_store->ownershipCacheGeneration(), 1u);
}

TEST_F(AppDataManagerTest, AnArtworkCacheThatKeepsFilesIsReportedNotCleared)
{
    m_artwork->fails = true;
    makeFolder(QStringLiteral("StreamHealth"));
    const auto error =
        thrownBy<CacheClearError>([&] { runSync(manager().clearCaches(CloudGamingProvider::riRodavNow)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failedItems(), QStringList{QStringLiteral("artwork")});
    EXPECT_TRUE(cacheFileNames().isEmpty()) << "the other items are cleared all the same";
    // The zone cache is cleared although the artwork failed, so one failure does not cut the run
    // short.
    EXPECT_EQ(m_zone->clearings, 1);

    // The Xbox branch leaves GFN's artwork alone.
    m_artwork->fails = false;
    EXPECT_NO_THROW(runSync(manager().clearCaches(CloudGamingProvider::xboxCloudGaming)));
    // Still 1, from the failed attempt above: the double counts attempts, and the Xbox clear added
    // none.
    EXPECT_EQ(m_artwork->clearings, 1);
}

TEST_F(AppDataManagerTest, EveryItemThatStaysIsReportedStoreFirstAndTheZoneCacheIsClearedAnyway)
{
    // Two different kinds of item are blocked: a cache file name the store looks after and a
    // diagnostic log folder. Both objects have to stay in scope until the clear has run.
    const veltrana::testing::UndeletableFolder stuckCache(cacheFile(QStringLiteral("gfn.catalog.stuck.json")));
    const veltrana::testing::UndeletableFolder stuckLogs(cacheFile(QStringLiteral("RTCEventLogs")));
    // Where the folders can be deleted after all, the clear would succeed and the error expected
    // below would never come.
    if (!stuckCache.isStuck() || !stuckLogs.isStuck())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";

    const auto error =
        thrownBy<CacheClearError>([&] { runSync(manager().clearCaches(CloudGamingProvider::riRodavNow)); });
    ASSERT_TRUE(error);
    // The order is part of the check: what the store could not remove comes before the log
    // folders.
    EXPECT_EQ(error->failedItems(), (QStringList{QStringLiteral("gfn.catalog.stuck.json"), QStringLiteral("RTCEventLogs")}));
    EXPECT_STREQ(error->what(), "Unable to remove 2 cached item(s).");
    EXPECT_EQ(m_zone->clearings, 1);
}

TEST_F(AppDataManagerTest, AnItemThatStaysIsLoggedWithWhyItStayed)
{
    const veltrana::testing::UndeletableFolder stuckLogs(cacheFile(QStringLiteral("RTCEventLogs")));
    if (!stuckLogs.isStuck())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";
    // The setting outlives this test, so the old value is kept and put back straight after the
    // clear, before any check on the log.
    const bool wasVisible = logging::privateValuesVisible();
    logging::setPrivateValuesVisible(true);
    veltrana::testing::LogCapture log;
    EXPECT_TRUE(thrownBy<CacheClearError>([&] { runSync(manager().clearCaches(CloudGamingProvider::riRodavNow)); }));
    logging::setPrivateValuesVisible(wasVisible);
    // Immutable as root, read-only otherwise: either way the system's own reason is named.
    const QString reasons[] = {QString::fromStdString(std::make_error_code(std::errc::operation_not_permitted).message()),
                               QString::fromStdString(std::make_error_code(std::errc::permission_denied).message())};
    // Just one of the two wordings may appear, once: 1 + 0 or 0 + 1 passes, while a line logged
    // twice gives 2 and a missing reason gives 0.
    EXPECT_EQ(log.count(QStringLiteral("Unable to remove cached item RTCEventLogs: ") + reasons[0])
                  + log.count(QStringLiteral("Unable to remove cached item RTCEventLogs: ") + reasons[1]),
              1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

TEST_F(AppDataManagerTest, AFailingXboxCatalogIsReportedAloneAndTheRestIsStillCleared)
{
    m_catalog->fails = true;
    makeFolder(QStringLiteral("XboxRTCEventLogs"));
    const QString catalog = cachefiles::catalogFileName(QStringLiteral("en_US"), std::nullopt);
    writeCacheFile(catalog, "{}");

    const auto error =
        thrownBy<CacheClearError>([&] { runSync(manager().clearCaches(CloudGamingProvider::xboxCloudGaming)); });
    ASSERT_TRUE(error);
    // XboxRTCEventLogs is not in the list and is gone from the folder below, so the catalog's
    // failure did not keep the logs from being removed.
    EXPECT_EQ(error->failedItems(), QStringList{QStringLiteral("XboxCatalog")});
    EXPECT_STREQ(error->what(), "Unable to remove 1 cached item(s).");
    EXPECT_EQ(cacheFileNames(), QStringList{catalog}); // the GFN caches are not Xbox's to clear
    // The counters only go up from zero, so a sum of 0 means that none of the three was touched.
    EXPECT_EQ(m_hero->cancellations + m_box->cancellations + m_zone->clearings, 0);
    EXPECT_EQ(m_store->ownershipCacheGeneration(), 0u);
}

TEST_F(AppDataManagerTest, WithoutACachesFolderNothingIsRemovedAndNothingFails)
{
    // Built here because manager() passes cachesPath(). The store still knows the folder; only the
    // manager goes without.
    AppDataManager bare(AppDataManagerParts{m_store.get(), std::nullopt, m_hero, m_box, m_zone, m_catalog, m_artwork});
    makeFolder(QStringLiteral("RTCEventLogs"));
    // The result lists items that failed to go, so empty means nothing to report, not that the
    // folder was removed; the next line shows it is still there.
    EXPECT_TRUE(runSync(bare.removeCachedItems({QStringLiteral("RTCEventLogs")})).isEmpty());
    EXPECT_TRUE(cacheFileNames().contains(QStringLiteral("RTCEventLogs")));
}

// A "clear cache" without one of its steps would leave what its row promises to remove: the
// manager is refused with the hooks left unset named.
TEST_F(AppDataManagerTest, AManagerWithoutARequiredPartIsRefusedByName)
{
    // The null last part is the artwork cache, the single required part missing here.
    AppDataManagerParts parts{m_store.get(), cachesPath(), m_hero, m_box, m_zone, m_catalog, nullptr};
    EXPECT_TRUE(parts.cachesDirectory) << "the Caches folder is the one optional part";
    try {
        // The check sits in the constructor, so an incomplete manager never exists and the line
        // after this is reached only if the refusal fails to happen.
        AppDataManager manager(parts);
        ADD_FAILURE() << "a manager that cannot clear the artwork was built";
    } catch (const MissingHookError &error) {
        EXPECT_EQ(error.hooks(), QStringList{QStringLiteral("AppDataManagerParts::artworkDiskCache")});
    }
    parts.artworkDiskCache = m_artwork;
    parts.cachesDirectory.reset();
    // The same parts object now has its artwork cache but no caches folder, and counts as
    // complete: the answer follows the current fields.
    EXPECT_TRUE(parts.requiredHooks().isComplete());
}
