/*
 * Drives the store's cache files through save, load, merge and clear, and checks the results both
 * through the store and in the raw files on disk. Catalog files are kept per locale and network
 * and carry no ownership; library files belong to one account scope. Loads treat an unusable file
 * as absent, while explicit saves report failure by exception and snapshot saves skip quietly. A
 * write may carry a generation number read earlier, and clearing the GFN caches raises the
 * numbers, so work begun before a clear cannot bring old data back. The metadata tests add the
 * merge rules: later date wins, old entries go, and a limit caps the rest.
 */
#include "StoreFixture.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/CacheFileNames.h"
#include "VeltranaPhone/storage/GameMetadataMerge.h"
#include "VeltranaPhone/storage/PersistenceError.h"

#include <QFileInfo>
#include <QJsonArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltrana;
using veltrana::testing::runSync;
using veltrana::testing::thrownBy;

namespace {

// A SHA-256 hex string over both values, so it is 64 characters from the file name alphabet and
// passes the scope check.
const QString scope = accountScopeIdentifier(QStringLiteral("idp"), QStringLiteral("user"));
const QString locale = QStringLiteral("en_US");

// Builds a game in the shape the store accepts: "g1" gets the title "Title g1" and one variant
// "g1-steam". The two flags are the ownership marks. Library files keep them, and the catalog
// stores both as false, so game(id) with the defaults is also what a catalog load gives back.
QJsonObject game(const QString &id, bool inLibrary = false, bool owned = false)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), QStringLiteral("Title ") + id},
            {QStringLiteral("screenshots"), QJsonArray()},
            {QStringLiteral("isInLibrary"), inLibrary},
            {QStringLiteral("variants"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), id + QStringLiteral("-steam")},
                                    {QStringLiteral("appStore"), QStringLiteral("STEAM")},
                                    {QStringLiteral("isOwned"), owned}}}}};
}

// Small numbers keep the date arithmetic readable. The entries in these tests use positive
// seconds, so at(0) as the notBefore limit lets all of them through.
QDateTime at(qint64 secondsSince2001)
{
    return json::dateFromReferenceSeconds(static_cast<double>(secondsSince2001));
}

// Without metadata the optional stays unset, which is not the same as an empty object: on equal
// dates the merge prefers a stored entry that has metadata.
GameMetadataCacheEntry entry(qint64 refreshed, bool withMetadata = true)
{
    GameMetadataCacheEntry result;
    result.refreshedAt = at(refreshed);
    if (withMetadata)
        result.metadata = QJsonObject{{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("screenshots"), QJsonArray()}};
    return result;
}

class CacheFilePersistence : public veltrana::testing::StoreFixture
{
protected:
    // A std::nullopt network is a value of its own here and leads to another file than "vpc-1".
    [[nodiscard]] QString catalogName(const std::optional<QString> &vpcId = QStringLiteral("vpc-1")) const
    {
        return cachefiles::catalogFileName(locale, vpcId);
    }
    [[nodiscard]] QString libraryName(const QString &accountScope = scope) const
    {
        return cachefiles::libraryFileName(accountScope);
    }
    // Bytes that do not parse as a JSON object give an empty object, so callers compare single
    // values and not just whether parsing worked.
    [[nodiscard]] QJsonObject fileObject(const QString &name) const
    {
        return QJsonDocument::fromJson(readCacheFile(name)).object();
    }
};

} // namespace

TEST(CacheScope, TokensAndScopesOnlyUseTheFileNameAlphabet)
{
    EXPECT_EQ(cacheScopeToken(QStringLiteral("en_US"), std::nullopt), QStringLiteral("ZW5fVVMfZGVmYXVsdA"));
    // A missing second value and an empty one give different tokens, so their cache files cannot
    // be mixed up.
    EXPECT_EQ(cacheScopeToken(QStringLiteral("en_US"), QString()), QStringLiteral("ZW5fVVMf"));
    // Base64's "+" and "/" become "-" and "_", padding goes.
    EXPECT_EQ(cacheScopeToken(QStringLiteral("zh_TW"), QStringLiteral("ü?>")), QStringLiteral("emhfVFcfw7w_Pg"));
    // What cacheScopeToken makes from awkward characters passes the same check as an account
    // scope, so both can go into a file name unescaped.
    EXPECT_TRUE(isValidAccountScope(cacheScopeToken(QStringLiteral("zh_TW"), QStringLiteral("ü?>"))));

    // The well-known test vector for "abc" pins the digest as well as its lower-case hex form.
    EXPECT_EQ(sha256HexString(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The line break between the parts keeps pairs apart: without it "a" + "bc" and "ab" + "c"
    // would share one scope, and so one library file.
    EXPECT_EQ(accountScopeIdentifier(QStringLiteral("a"), QStringLiteral("b")), sha256HexString(QStringLiteral("a\nb")));
    // A dot or a slash would change how the file name is split or where the file lies. The empty
    // string is refused as well, and "ü" shows that only ASCII letters pass.
    for (const char *bad : {"", "a.b", "a b", "a/b", "ü", "..", "a\nb"})
        EXPECT_FALSE(isValidAccountScope(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(isValidAccountScope(std::nullopt));
    EXPECT_TRUE(isValidAccountScope(QStringLiteral("Az09-_")));
}

TEST_F(CacheFilePersistence, CatalogIsStoredWithoutOwnershipAndReadBackPerLocaleAndNetwork)
{
    runSync(m_store->saveCatalogGames(QJsonArray{game(QStringLiteral("g1"), true, true), game(QStringLiteral("g2"))},
                                      locale, QStringLiteral("vpc-1")));
    const QJsonObject stored = fileObject(catalogName());
    // The stored number decides whether a later load accepts the file: the next test shows that a
    // 2 in this place reads as absent.
    EXPECT_EQ(stored.value(QStringLiteral("schemaVersion")).toInt(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("vpcId")).toString(), QStringLiteral("vpc-1"));
    // Checked on the raw bytes because QJsonObject sorts its keys, so the parsed object cannot
    // show the order in which they were written.
    EXPECT_TRUE(readCacheFile(catalogName()).startsWith(R"({"schemaVersion":3,"localeCode":"en_US","vpcId":"vpc-1","games":)"));

    const auto loaded = runSync(m_store->loadCatalogGames(locale, QStringLiteral("vpc-1")));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2);
    // g1 went in as owned and in the library and comes back with both flags false; the rest of the
    // object is unchanged.
    EXPECT_EQ(loaded->at(0).toObject(), game(QStringLiteral("g1")));

    // No network and another locale both miss, and neither falls back to the file that does exist.
    EXPECT_EQ(runSync(m_store->loadCatalogGames(locale, std::nullopt)), std::nullopt);
    EXPECT_EQ(runSync(m_store->loadCatalogGames(QStringLiteral("de_DE"), QStringLiteral("vpc-1"))), std::nullopt);
    // No leftovers of the atomic write.
    EXPECT_EQ(cacheFileNames(), QStringList{catalogName()});
}

TEST_F(CacheFilePersistence, UnusableCatalogFilesReadAsAbsentAndStayUntilTheNextWrite)
{
    // Builds the outer object of a catalog file for vpc-1, so each case below can spoil one thing
    // and leave the rest valid.
    const auto envelope = [](int version, const QString &localeCode, const QJsonArray &games) {
        return QJsonDocument(QJsonObject{{QStringLiteral("schemaVersion"), version},
                                         {QStringLiteral("localeCode"), localeCode},
                                         {QStringLiteral("vpcId"), QStringLiteral("vpc-1")},
                                         {QStringLiteral("games"), games}})
            .toJson();
    };
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The file name is right in each row, so the refusal has to come from the content. The locale
    // is compared with its case, and one game with an ownership mark spoils the whole file. The
    // last row gives its length of 9 because the text starts with a zero byte, where a plain C
    // string would end.
    const std::vector<Case> cases{
        {"schema 2", envelope(2, locale, {game(QStringLiteral("g"))})},
        {"locale in other case", envelope(3, QStringLiteral("EN_us"), {game(QStringLiteral("g"))})},
        {"empty list", envelope(3, locale, {})},
        {"game in library", envelope(3, locale, {game(QStringLiteral("g"), true)})},
        {"owned variant", envelope(3, locale, {game(QStringLiteral("g"), false, true)})},
        {"game without title", envelope(3, locale, {QJsonObject{{QStringLiteral("id"), QStringLiteral("g")}}})},
        {"truncated", envelope(3, locale, {game(QStringLiteral("g"))}).left(40)},
        {"not JSON", QByteArray("\x00\x01garbage", 9)},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeCacheFile(catalogName(), testCase.bytes);
        EXPECT_EQ(runSync(m_store->loadCatalogGames(locale, QStringLiteral("vpc-1"))), std::nullopt);
        // A refused file is left byte for byte as it was: loading neither deletes nor repairs it.
        EXPECT_EQ(readCacheFile(catalogName()), testCase.bytes);
    }
    // The game is marked as in the library, which would make a stored file unusable, but saving
    // strips the mark. The write also replaces the garbage left by the last case.
    runSync(m_store->saveCatalogGames({game(QStringLiteral("g"), true)}, locale, QStringLiteral("vpc-1")));
    EXPECT_TRUE(runSync(m_store->loadCatalogGames(locale, QStringLiteral("vpc-1"))).has_value());
}

TEST_F(CacheFilePersistence, CacheFilesThatAreNotFilesReadAsDamagedWithoutBlockingTheQueue)
{
    const QString path = cacheFile(libraryName());
    // mkfifo and open take bytes in the file system's encoding, not a QString.
    const QByteArray name = QFile::encodeName(path);
    // Each entry puts something else under the library's file name and returns whether that
    // worked. Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so
    // a plain open and read would hang on either.
    const std::vector<std::pair<const char *, std::function<bool()>>> cases{
        {"FIFO", [&] { return ::mkfifo(name.constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), path); }},
        {"folder", [&] { return QDir().mkpath(path); }},
        // Sparse: the size alone refuses it, nothing is read.
        {"larger than the cap",
         [&] {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(CacheFileDirectory::defaultMaximumFileBytes + 1);
         }},
    };
    for (const auto &[label, make] : cases) {
        SCOPED_TRACE(label);
        // Nothing has been written before the first round, and mkfifo does not create missing
        // parent folders.
        QDir().mkpath(cachesPath());
        ASSERT_TRUE(make());
        // The five-second limit turns a load that hangs into a failed test. The result is the same
        // empty list as for a file that is not there.
        EXPECT_TRUE(runSync(m_store->loadLibraryGames(scope), std::chrono::seconds(5)).isEmpty());
        // The snapshot takes its library from the same file by another call, so it has to refuse
        // the odd file as well.
        EXPECT_TRUE(runSync(m_store->loadGamesSnapshot(scope), std::chrono::seconds(5)).libraryGames.isEmpty());
        // A reader stuck on the FIFO would hold the queue: a writer end lets it go, so a failure
        // here ends instead of hanging the whole binary.
        if (const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
        // Links are asked about first, because the other QFileInfo questions follow a link and
        // would describe its target.
        if (QFileInfo(path).isSymLink()) {
            // Never written here: a write through the link would replace the device itself.
            // Writes over links are proven below, on a link to a file of the test's own.
            QFile::remove(path);
        } else if (QFileInfo(path).isDir()) {
            // A folder cannot be written over; clearing removes it like any damaged file.
            EXPECT_TRUE(runSync(m_store->clearGFNCaches(CloudGamingProvider::riRodavNow)).isEmpty());
        } else {
            // The next write replaces the damaged entry.
            runSync(m_store->saveLibraryGames({game(QStringLiteral("g"), true, true)}, scope));
            // For the FIFO this proves a replacement and not a write into it: isFile is true for
            // regular files only.
            EXPECT_TRUE(QFileInfo(path).isFile());
            EXPECT_EQ(runSync(m_store->loadLibraryGames(scope)).size(), 1);
        }
        // Frees the name for the next round; mkfifo and link both fail when something already has
        // it.
        QFile::remove(path);
    }

    // A write replaces a link in place of the file; what the link points to stays as it was.
    const QString elsewhere = m_root.filePath(QStringLiteral("elsewhere.json"));
    {
        QFile target(elsewhere);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("not ours");
    }
    // The link points to a file of the test's own, so a write that followed it would show up in
    // that file's content.
    ASSERT_TRUE(QFile::link(elsewhere, path));
    runSync(m_store->saveLibraryGames({game(QStringLiteral("g"), true, true)}, scope));
    // isFile also holds for a link to a regular file, so the second question is the one that shows
    // the link is gone.
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    EXPECT_EQ(runSync(m_store->loadLibraryGames(scope)).size(), 1);
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("not ours"));
}

TEST_F(CacheFilePersistence, LibraryBelongsToOneAccount)
{
    const QString other = accountScopeIdentifier(QStringLiteral("idp"), QStringLiteral("someone else"));
    runSync(m_store->saveLibraryGames({game(QStringLiteral("mine"), true, true)}, scope));
    // Unlike the catalog, the library keeps the ownership marks, so the game comes back just as it
    // was saved.
    EXPECT_EQ(runSync(m_store->loadLibraryGames(scope)), QJsonArray{game(QStringLiteral("mine"), true, true)});

    // A file under this account's name that says it is another account's.
    writeCacheFile(libraryName(other), readCacheFile(libraryName()));
    // The name matches the account but the scope written inside does not, so the load compares the
    // content too and returns nothing. The next line shows that the file is kept.
    EXPECT_TRUE(runSync(m_store->loadLibraryGames(other)).isEmpty());
    EXPECT_TRUE(cacheFileNames().contains(libraryName(other)));
}

TEST_F(CacheFilePersistence, OwnershipWritesAreCheckedBeforeAnyFileIsTouched)
{
    // Read before any work, as a caller would, and handed back with the write so that the store
    // can tell whether a clear came in between.
    const auto generation = m_store->ownershipCacheGeneration();
    const QJsonArray library{game(QStringLiteral("g"), true, true)};

    const auto stale = thrownBy<PersistenceError>([&] {
        // One higher than the current number is refused too: the numbers have to be equal, not
        // just recent enough.
        runSync(m_store->saveOwnershipCaches(library, library, scope, locale, std::nullopt, generation + 1));
    });
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->kind(), PersistenceError::Kind::staleOwnershipCacheGeneration);
    const auto invalid = thrownBy<PersistenceError>([&] {
        // The generation is right this time, so the scope with its dot is the only reason to
        // refuse.
        runSync(m_store->saveOwnershipCaches(library, library, QStringLiteral("a.b"), locale, std::nullopt, generation));
    });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->kind(), PersistenceError::Kind::invalidAccountScope);
    // The bad scope concerns only the library file, yet the catalog file is missing as well: the
    // checks run before the first of the two writes.
    EXPECT_TRUE(cacheFileNames().isEmpty());

    // One call writes both files from the same games: the library with its ownership marks, the
    // catalog without them.
    runSync(m_store->saveOwnershipCaches(library, library, scope, locale, std::nullopt, generation));
    EXPECT_EQ(runSync(m_store->loadLibraryGames(scope)), library);
    EXPECT_EQ(runSync(m_store->loadCatalogGames(locale, std::nullopt)), QJsonArray{game(QStringLiteral("g"))});

    // The quiet writes skip a stale generation and an invalid scope without a word.
    runSync(m_store->clearGFNCaches(CloudGamingProvider::riRodavNow));
    // The clear has raised the number, so this write and the next carry an old one. The third has
    // the current number but an empty scope. None of them throws or leaves a file.
    runSync(m_store->saveCatalogSnapshot(library, locale, std::nullopt, generation));
    runSync(m_store->saveLibrarySnapshot(library, scope, generation));
    runSync(m_store->saveLibrarySnapshot(library, QString(), m_store->ownershipCacheGeneration()));
    EXPECT_TRUE(cacheFileNames().isEmpty());
    runSync(m_store->saveLibrarySnapshot(library, scope, m_store->ownershipCacheGeneration()));
    EXPECT_EQ(cacheFileNames(), QStringList{libraryName()});
}

TEST_F(CacheFilePersistence, WithoutACacheFolderReadsAreEmptyAndWritesReportIt)
{
    rebuildStore(std::nullopt, false);
    // Without a folder there is no path to give, so the result is std::nullopt and not an empty
    // path.
    EXPECT_EQ(m_store->catalogCacheURL(locale, std::nullopt), std::nullopt);
    EXPECT_EQ(runSync(m_store->loadCatalogGames(locale, std::nullopt)), std::nullopt);
    EXPECT_TRUE(runSync(m_store->loadLibraryGames(scope)).isEmpty());
    // An explicit save has to report that nothing was stored, even for an empty list.
    const auto error = thrownBy<PersistenceError>([&] { runSync(m_store->saveLibraryGames({}, scope)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PersistenceError::Kind::cacheUnavailable);
    // 0 is the current generation of a new store, so the missing folder is the only obstacle, and
    // the snapshot save passes over it quietly.
    EXPECT_NO_THROW(runSync(m_store->saveLibrarySnapshot({}, scope, 0)));
    EXPECT_TRUE(runSync(m_store->clearGFNCaches(CloudGamingProvider::riRodavNow)).isEmpty());
}

TEST_F(CacheFilePersistence, AFailedWriteIsReportedAndLeavesNoPartialFile)
{
    // Something that is not a file sits where the library goes, so it cannot be replaced.
    QDir().mkpath(cacheFile(libraryName()) + QStringLiteral("/keep"));
    const auto error =
        thrownBy<CacheFileWriteError>([&] { runSync(m_store->saveLibraryGames({game(QStringLiteral("new"))}, scope)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fileName(), libraryName());
    // Only the folder planted above is left, so the failed write has taken its temporary file away
    // again.
    EXPECT_EQ(cacheFileNames(), QStringList{libraryName()});
    // The folder in the library's place reads as an empty library, so a failed save does not break
    // later loads.
    EXPECT_TRUE(runSync(m_store->loadLibraryGames(scope)).isEmpty());
}

TEST_F(CacheFilePersistence, MetadataMergeKeepsTheLatestEntriesUpToTheLimit)
{
    const QString vpc = QStringLiteral("vpc-1");
    // The read returns the entries together with the generation that the following save must hand
    // back.
    GameMetadataCacheRead read = runSync(m_store->loadGameMetadata(locale, vpc));
    EXPECT_TRUE(read.entries.isEmpty());

    // Ids g0000 to g2499 get the dates 1000 to 3499. The zero padding makes the order by id the
    // same as the order by date.
    GameMetadataEntries many;
    for (int index = 0; index < 2500; ++index)
        many.insert(QStringLiteral("g%1").arg(index, 4, 10, QChar(u'0')), entry(1000 + index));
    runSync(m_store->saveGameMetadata(many, locale, vpc, at(0), 2000, read.generation));
    read = runSync(m_store->loadGameMetadata(locale, vpc));
    ASSERT_EQ(read.entries.size(), 2000);
    // 2500 entries against a limit of 2000 drop the 500 oldest, so g0499 is the last to go and
    // g0500 the first to stay.
    EXPECT_FALSE(read.entries.contains(QStringLiteral("g0499")));
    EXPECT_TRUE(read.entries.contains(QStringLiteral("g0500")));

    // Equal dates: a new entry without metadata does not replace one with it; later dates win.
    GameMetadataEntries update{{QStringLiteral("g2499"), entry(1000 + 2499, false)},
                               {QStringLiteral("g2498"), entry(9999, false)},
                               {QStringLiteral("g0600"), entry(10, true)}};
    // g2499 comes with its stored date 3499 and no metadata, g2498 with 9999 against the stored
    // 3498, and g0600 with 10 against the stored 1600.
    runSync(m_store->saveGameMetadata(update, locale, vpc, at(0), 2000, read.generation));
    read = runSync(m_store->loadGameMetadata(locale, vpc));
    // The tie keeps the stored metadata, while the later date of g2498 wins although that loses
    // its metadata.
    EXPECT_TRUE(read.entries.value(QStringLiteral("g2499")).metadata.has_value());
    EXPECT_FALSE(read.entries.value(QStringLiteral("g2498")).metadata.has_value());
    // The stored date 1600 is 1000 + 600; the older update with date 10 changed nothing.
    EXPECT_EQ(read.entries.value(QStringLiteral("g0600")).refreshedAt, at(1600));

    // Everything older than notBefore: the file is rewritten with no entries.
    runSync(m_store->saveGameMetadata({{QStringLiteral("x"), entry(5)}}, locale, vpc, at(100000), 2000, read.generation));
    const QJsonObject stored = fileObject(cachefiles::metadataFileName(locale, vpc));
    // The newest stored date is 9999 and the new entry has 5, so a limit of 100000 removes them
    // all. The file itself stays, with its header and an empty entries object.
    EXPECT_EQ(stored.value(QStringLiteral("entries")).toObject(), QJsonObject());
    EXPECT_EQ(stored.value(QStringLiteral("vpcId")).toString(), vpc);
}

TEST_F(CacheFilePersistence, MetadataWritesWithAStaleGenerationWriteNothing)
{
    // Nothing is stored yet, but the read still gives a generation, which the clear on the next
    // line makes out of date.
    const auto generation = runSync(m_store->loadGameMetadata(locale, QStringLiteral("v"))).generation;
    runSync(m_store->clearGFNCaches(CloudGamingProvider::riRodavNow));
    runSync(m_store->saveGameMetadata({{QStringLiteral("g"), entry(1)}}, locale, QStringLiteral("v"), at(0), 10, generation));
    EXPECT_TRUE(cacheFileNames().isEmpty());
    // The clear raised the number by one, and the dropped write did not change it.
    EXPECT_EQ(runSync(m_store->loadGameMetadata(locale, QStringLiteral("v"))).generation, generation + 1);
}

TEST(MetadataMergeOrder, TiesAreBrokenByGameIdentifierAndTheBoundaryStays)
{
    GameMetadataEntries stored{{QStringLiteral("b"), entry(50)}, {QStringLiteral("a"), entry(50)},
                               {QStringLiteral("c"), entry(49)}, {QStringLiteral("old"), entry(9)}};
    // "old" with date 9 falls below the limit of 10. Of the other three, the maximum of 2 keeps
    // the two entries at 50 and drops "c" at 49.
    const auto kept = mergeGameMetadata(stored, {}, at(10), 2);
    EXPECT_EQ(kept.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(mergeGameMetadata(stored, {}, at(9), 10).size(), 4); // refreshed exactly at notBefore stays
    // A maximum of zero keeps nothing, even when all the dates pass.
    EXPECT_TRUE(mergeGameMetadata(stored, {}, at(0), 0).isEmpty());
}

TEST_F(CacheFilePersistence, LegacyRemovalTakesOnlyFilesOfEarlierFormats)
{
    // Taken from the same function that names real files, so the removal is tested against the
    // current format and not a copy of it.
    const QString currentCatalog = catalogName();
    // The last name carries the current version number but one dotted part too many, so the
    // version alone does not save a file.
    const QStringList removed{QStringLiteral("gfn.catalog.v1.json"), QStringLiteral("gfn.library.v1.json"),
                              QStringLiteral("gfn.catalog.v2.abc.json"), QStringLiteral("gfn.refresh.x.json"),
                              QStringLiteral("gfn.catalog.v3.a.b.json")};
    // These come close to the removed names: another ending, the part between version and ending
    // missing, or no dot after the version. The removal has to match the whole name and not just
    // its beginning.
    const QStringList kept{currentCatalog, QStringLiteral("gfn.refresh.x.json.bak"),
                           QStringLiteral("gfn.catalog.v3.json"), QStringLiteral("gfn.catalog.v3json"),
                           libraryName(), QStringLiteral("other.json")};
    for (const QString &name : removed + kept)
        writeCacheFile(name, "{}");
    runSync(m_store->removeLegacyCacheFiles());
    QStringList expected = kept;
    // Sorted, so the comparison does not depend on the order in which the names are listed above.
    expected.sort();
    EXPECT_EQ(cacheFileNames(), expected);
}

TEST_F(CacheFilePersistence, ClearingRemovesEveryGFNCacheFileAndReportsWhatStayed)
{
    const QStringList removed{catalogName(), libraryName(), cachefiles::metadataFileName(locale, QStringLiteral("v")),
                              QStringLiteral("gfn.refresh.1.json")};
    // A name has to match in both its beginning and its ending: the .tmp file fails on the ending,
    // "gfn.other.json" on the beginning.
    const QStringList kept{QStringLiteral("gfn.catalog.x.json.tmp"), QStringLiteral("XboxCatalog"),
                           QStringLiteral("gfn.other.json")};
    for (const QString &name : removed + kept)
        writeCacheFile(name, "{}");
    // Cached data under these preference keys has to go with the files. The favourites set below
    // are the user's own choice and must stay.
    for (const char *key : {"gfn.cache.mainGames", "gfn.cache.libraryGames", "gfn.cache.libraryGames.v2",
                            "gfn.cache.subscription.v1", "gfn.cache.vpcId"})
        m_preferences->setBytes(QString::fromLatin1(key), "[]");
    m_preferences->setBytes(QStringLiteral("gfn.favoriteIds"), "[]");

    // Another provider makes this a call without effect: nothing is reported, no number changes
    // and all the files stay.
    EXPECT_TRUE(runSync(m_store->clearGFNCaches(CloudGamingProvider::xboxCloudGaming)).isEmpty());
    EXPECT_EQ(m_store->ownershipCacheGeneration(), 0u);
    EXPECT_EQ(cacheFileNames().size(), removed.size() + kept.size());

    // The name fits the pattern of a library file, so the clear tries to remove it and fails.
    const veltrana::testing::UndeletableFolder stuck(cacheFile(QStringLiteral("gfn.library.stuck.json")));
    if (!stuck.isStuck())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";
    EXPECT_EQ(runSync(m_store->clearGFNCaches(CloudGamingProvider::riRodavNow)),
              QStringList{QStringLiteral("gfn.library.stuck.json")});
    QStringList expected = kept + QStringList{QStringLiteral("gfn.library.stuck.json")};
    // The stuck folder was added at the end and has to be moved to its place in the sorted list.
    expected.sort();
    EXPECT_EQ(cacheFileNames(), expected);
    EXPECT_EQ(m_preferences->allKeys(), QStringList{QStringLiteral("gfn.favoriteIds")});
    // The numbers rise although one item stayed, so writes prepared before an incomplete clear are
    // dropped too.
    EXPECT_EQ(m_store->ownershipCacheGeneration(), 1u);
    EXPECT_EQ(m_store->gameMetadataCacheGeneration(), 1u);
}
