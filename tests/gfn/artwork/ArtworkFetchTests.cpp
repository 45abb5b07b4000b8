/*
 * Loads pictures over real HTTPS from a loopback server and checks which layer answered: memory,
 * disk or network. The fixture gives each test its own server, certificates and cache folder, and
 * the tests judge by the server's request log, the files left in the folder and the size of the
 * image returned. A second fetcher over the same folder stands for a restart, with memory empty
 * and files kept. Deleting the files under a living fetcher leaves memory as the only cache, so a
 * test has to fill the caches before it takes a layer away.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkDiskCache.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include "tests/e2e/FakeHTTPSServer.h"
#include "tests/e2e/TestCertificateAuthority.h"
#include "tests/gfn/artwork/ArtworkFixtures.h"
#include "tests/support/TaskTesting.h"
#include "tests/support/UndeletableFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace veltrana;
using namespace veltrana::testing;
using veltrana::e2e::FakeHTTPSServer;
using veltrana::e2e::HTTPSRequest;
using veltrana::e2e::HTTPSResponse;

namespace {

// 31,536,000 seconds are 365 days, so a stored reply does not go stale during a test. Tests that
// expect a repeated load to be answered from a cache use the two routes that send this header.
const std::pair<QByteArray, QByteArray> cacheable{"Cache-Control", "public, max-age=31536000"};

// The loaders against a real HTTPS server on loopback that serves fixtures made here.
class ArtworkFetch : public ::testing::Test
{
protected:
    // The handlers make their pictures on each request, so a cached answer also skips the encoding
    // here.
    ArtworkFetch() : server(authority.serverConfiguration(), QHostAddress::LocalHost)
    {
        server.route("/box.webp", [](const HTTPSRequest &) {
            return HTTPSResponse{200, encoded(artworkPicture(1200, 1800), "WEBP"), "image/webp", {cacheable}};
        });
        server.route("/hero.jpg", [](const HTTPSRequest &) {
            return HTTPSResponse{200, encoded(artworkPicture(3840, 2160), "JPEG"), "image/jpeg"};
        });
        server.route("/box.png", [](const HTTPSRequest &) {
            return HTTPSResponse{200, encoded(artworkPicture(400, 600), "PNG"), "image/png", {cacheable}};
        });
        // Only the header is large: it claims 60,000 × 60,000, 3.6 billion pixels, over the data
        // of a 4 × 4 picture. The reply therefore passes the byte limit and has to be stopped by
        // the decoder.
        server.route("/bomb.png", [](const HTTPSRequest &) {
            return HTTPSResponse{200, pngDeclaring(60'000, 60'000), "image/png"};
        });
        // One million bytes over the configured reply limit, so the transport gives up before any
        // decoding.
        server.route("/huge.png", [](const HTTPSRequest &) {
            return HTTPSResponse{200, QByteArray(3'000'000, 'x'), "image/png"};
        });
        server.route("/missing.png", [](const HTTPSRequest &) { return HTTPSResponse{404, "gone", "text/plain"}; });
    }

    // Each call names the same folder, so fetchers made from separate calls share their disk cache
    // but not their memory.
    ArtworkImageFetcher::Configuration configuration()
    {
        ArtworkImageFetcher::Configuration configuration;
        configuration.diskCacheDirectory = caches.path();
        configuration.trustedCertificates = authority.trustStore();
        // Has to stay above the size of every good picture served here and below the 3,000,000
        // bytes of /huge.png.
        configuration.replyByteLimit = 2'000'000;
        return configuration;
    }

    QUrl url(const char *path) const { return QUrl(server.baseURL() + QLatin1String(path)); }

    // The server's log is never reset within a test, so expected counts add up over all fetchers
    // and loads made so far.
    int requestsFor(const QByteArray &path) const
    {
        int count = 0;
        for (const HTTPSRequest &request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // Blocks until the load ends and passes its exception on, which the tests of refused replies
    // rely on.
    QImage load(ArtworkImageFetcher &fetcher, const char *path, qint64 size,
                ArtworkNetworkCachePolicy policy = ArtworkNetworkCachePolicy::shared)
    {
        return runSync(fetcher.load(url(path), size, policy));
    }

    // Declared before the server, whose constructor takes its configuration from the authority;
    // members are built in the order of declaration.
    veltrana::e2e::TestCertificateAuthority authority;
    FakeHTTPSServer server;
    QTemporaryDir caches;
};

// The longest side decides: 1200 × 1800 at 640 gives a width of 1200 × 640 / 1800 = 426.7, rounded
// to 427. The 400 × 600 picture already fits in 640 and keeps its size.
TEST_F(ArtworkFetch, decodesEachFormatToItsThumbnailSize)
{
    ArtworkImageFetcher fetcher(configuration());
    EXPECT_EQ(load(fetcher, "/box.webp", 640).size(), QSize(427, 640));
    EXPECT_EQ(load(fetcher, "/hero.jpg", 1920).size(), QSize(1920, 1080));
    EXPECT_EQ(load(fetcher, "/box.png", 640).size(), QSize(400, 600));
}

TEST_F(ArtworkFetch, theDiskCacheAnswersASecondLoadWithoutARequest)
{
    {
        // The inner scope destroys this fetcher and its memory layer before the next one opens the
        // folder.
        ArtworkImageFetcher fetcher(configuration());
        load(fetcher, "/box.webp", 640);
        EXPECT_EQ(load(fetcher, "/box.webp", 640).size(), QSize(427, 640));
        EXPECT_EQ(requestsFor("/box.webp"), 1);
    }
    // A new session over the same directory, as after a restart, and through the whole pipeline
    // whose in-memory cache is empty.
    ArtworkImageFetcher restarted(configuration());
    // The pipeline takes one loader for each policy, and both come from the restarted fetcher.
    ArtworkImagePipeline pipeline({.imageLoader = restarted.loaderFor(ArtworkNetworkCachePolicy::shared),
                                   .ephemeralImageLoader = restarted.loaderFor(ArtworkNetworkCachePolicy::ephemeral)});
    // Asks for 320 although the earlier loads asked for 640: the stored entry belongs to the
    // address, not to a thumbnail size. The width is 1200 × 320 / 1800 = 213.3, so 213.
    EXPECT_EQ(runSync(pipeline.image(url("/box.webp"), 320, ArtworkNetworkCachePolicy::shared)).size(), QSize(213, 320));
    EXPECT_EQ(requestsFor("/box.webp"), 1);
    EXPECT_TRUE(pipeline.isCached(artworkCacheKey(url("/box.webp"), 320, ArtworkNetworkCachePolicy::shared)));
}

// The Hidden and System filters also bring in dot files, FIFOs and broken links, so an empty list
// means more than no ordinary file. Folders are not listed.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    return files;
}

// The shared session's URL cache has its memory layer of 52,428,800 bytes in front of the disk:
// a picture loaded once is answered from memory although its file went meanwhile.
TEST_F(ArtworkFetch, theMemoryLayerAnswersARepeatedLoadWithoutTheDiskOrARequest)
{
    EXPECT_EQ(ArtworkImageFetcher::Configuration{}.memoryCacheBytes, 52'428'800);
    ArtworkImageFetcher fetcher(configuration());
    EXPECT_EQ(fetcher.memoryCacheBytes(), 52'428'800);
    load(fetcher, "/box.webp", 640);
    // Exactly one file, so the loop below is known to have removed the stored picture and the next
    // load cannot come from disk.
    ASSERT_EQ(filesUnder(caches.path()).size(), 1);
    for (const QString &file : filesUnder(caches.path()))
        ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(load(fetcher, "/box.webp", 320).size(), QSize(213, 320));
    EXPECT_EQ(requestsFor("/box.webp"), 1);

    // A picture read back from the disk is kept in memory too.
    ArtworkImageFetcher restarted(configuration());
    // This first load makes the only request for the picture and writes its file. The next fetcher
    // starts with empty memory and reads that file, so after the deletion only its own memory can
    // answer.
    load(restarted, "/box.png", 640);
    ArtworkImageFetcher again(configuration());
    load(again, "/box.png", 640);
    EXPECT_EQ(requestsFor("/box.png"), 1);
    for (const QString &file : filesUnder(caches.path()))
        ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(load(again, "/box.png", 640).size(), QSize(400, 600));
    EXPECT_EQ(requestsFor("/box.png"), 1);

    // The ephemeral session keeps nothing in memory either.
    load(fetcher, "/hero.jpg", 640, ArtworkNetworkCachePolicy::ephemeral);
    load(fetcher, "/hero.jpg", 640, ArtworkNetworkCachePolicy::ephemeral);
    EXPECT_EQ(requestsFor("/hero.jpg"), 2);
}

// Within its budget the memory layer keeps the pictures used last.
TEST_F(ArtworkFetch, theMemoryLayerDropsTheLeastRecentlyUsedBeyondItsBudget)
{
    const qint64 webp = encoded(artworkPicture(1200, 1800), "WEBP").size();
    const qint64 png = encoded(artworkPicture(400, 600), "PNG").size();
    ArtworkImageFetcher::Configuration small = configuration();
    // Room for the larger picture plus half the smaller, so either fits alone but not both. With
    // sizes of 30,000 and 10,000 the budget would be 35,000, short of the 40,000 both need.
    small.memoryCacheBytes = std::max(webp, png) + std::min(webp, png) / 2; // one of them at a time
    ArtworkImageFetcher fetcher(small);
    load(fetcher, "/box.webp", 640);
    load(fetcher, "/box.png", 640);
    for (const QString &file : filesUnder(caches.path()))
        ASSERT_TRUE(QFile::remove(file));
    // The PNG has to be asked for first: with the files gone, downloading the WebP again would
    // push it out of memory and spoil the check.
    load(fetcher, "/box.png", 640);
    EXPECT_EQ(requestsFor("/box.png"), 1) << "the last one used stayed";
    load(fetcher, "/box.webp", 640);
    EXPECT_EQ(requestsFor("/box.webp"), 2) << "the older one went";
}

TEST_F(ArtworkFetch, clearingTheDiskCacheLeavesNoFileAndTheCacheWorking)
{
    ArtworkImageFetcher fetcher(configuration());
    load(fetcher, "/box.webp", 640);
    load(fetcher, "/box.png", 640);
    ASSERT_EQ(filesUnder(caches.path()).size(), 2);

    runSync(fetcher.clearDiskCache());
    EXPECT_EQ(filesUnder(caches.path()), QStringList());

    // Asked for anew once, then answered from the disk cache again.
    load(fetcher, "/box.webp", 640);
    load(fetcher, "/box.webp", 640);
    // One request before the clearing and one after it. Were the picture still held in memory
    // after the clearing, the count would stay at 1.
    EXPECT_EQ(requestsFor("/box.webp"), 2);
    EXPECT_EQ(filesUnder(caches.path()).size(), 1);
}

TEST_F(ArtworkFetch, aFileThatStaysInTheDiskCacheFailsTheClearing)
{
    ArtworkImageFetcher fetcher(configuration());
    load(fetcher, "/box.webp", 640);
    // Put in place after the load, so the folder holds both a file that can be deleted and one
    // that cannot.
    const UndeletableFolder stuck(QDir(caches.path()).filePath(QStringLiteral("stuck")));
    if (!stuck.isStuck())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";

    EXPECT_THROW(runSync(fetcher.clearDiskCache()), Error);
    // Whatever could go went.
    EXPECT_EQ(filesUnder(caches.path()), QStringList{QDir(caches.path()).filePath(QStringLiteral("stuck/inner"))});
}

TEST_F(ArtworkFetch, theEphemeralSessionUsesNoCacheAndSendsNoCookie)
{
    ArtworkImageFetcher fetcher(configuration());
    QNetworkAccessManager &session = fetcher.session(ArtworkNetworkCachePolicy::ephemeral);
    session.cookieJar()->insertCookie(QNetworkCookie("tracker", "42"));
    QNetworkCookie cookie("tracker", "42");
    // Gives the cookie the loopback address and the root path, so that it matches the requests
    // made below. Without a matching cookie in the jar, a missing Cookie header would prove
    // nothing.
    cookie.setDomain("127.0.0.1");
    cookie.setPath("/");
    session.cookieJar()->insertCookie(cookie);
    load(fetcher, "/box.png", 640, ArtworkNetworkCachePolicy::ephemeral);
    load(fetcher, "/box.png", 640, ArtworkNetworkCachePolicy::ephemeral);
    // The route marks its reply as cacheable, so the second request comes from the policy and not
    // from the reply's headers.
    EXPECT_EQ(requestsFor("/box.png"), 2);
    for (const HTTPSRequest &request : server.requests())
        EXPECT_TRUE(request.header("Cookie").isEmpty());
    EXPECT_EQ(QDir(caches.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST_F(ArtworkFetch, aDamagedCacheEntryIsReplacedByAFreshDownload)
{
    // Built over the fetchers' folder only to learn which path the entry for this address has;
    // nothing is stored there yet.
    const ArtworkDiskCache disk(caches.path(), configuration().replyByteLimit, ArtworkImageFetcher::sharedDiskCacheBytes);
    const QString entry = disk.entryPath(url("/box.png"));
    // Each `make` puts its damage at the entry's path and reports whether that worked. The folder
    // is not empty, so neither a plain removal nor a rename over it gets rid of it.
    struct Damage
    {
        const char *name;
        std::function<bool()> make;
    } damages[] = {
        // Opening a FIFO for reading would wait for a writer for ever.
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(entry).constData(), 0600) == 0; }},
        {"a link to a device", [&] { return QFile::link(QStringLiteral("/dev/zero"), entry); }},
        {"a folder", [&] { return QDir().mkpath(entry + QStringLiteral("/inside")); }},
        {"a file over the size limit",
         [&] {
             QFile file(entry);
             return file.open(QIODevice::WriteOnly) && file.write(QByteArray(2'000'001, 'x')) == 2'000'001;
         }},
        {"bytes that are no picture",
         [&] {
             QFile file(entry);
             return file.open(QIODevice::WriteOnly) && file.write("not a picture") > 0;
         }},
    };
    int expectedRequests = 0;
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        ASSERT_TRUE(damage.make());
        // A new fetcher for each damage, because the previous one could answer from memory and
        // never look at the entry.
        ArtworkImageFetcher fetcher(configuration());
        EXPECT_EQ(load(fetcher, "/box.png", 640).size(), QSize(400, 600));
        EXPECT_EQ(requestsFor("/box.png"), ++expectedRequests);
        // The download took the damaged entry's place: the next load is answered from disk.
        const QFileInfo stored(entry);
        // QFileInfo::isFile follows links, so a link to an ordinary file would pass it; the second
        // test rules that out.
        EXPECT_TRUE(stored.isFile() && !stored.isSymLink());
        EXPECT_EQ(load(fetcher, "/box.png", 640).size(), QSize(400, 600));
        EXPECT_EQ(requestsFor("/box.png"), expectedRequests);
        // Frees the path for the next damage: mkfifo and QFile::link both fail where something
        // already exists.
        ASSERT_TRUE(QFile::remove(entry));
    }
}

TEST_F(ArtworkFetch, onlyHTTPSAddressesAreFetched)
{
    ArtworkImageFetcher fetcher(configuration());
    QString plain = url("/box.png").toString();
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    for (const ArtworkNetworkCachePolicy policy : {ArtworkNetworkCachePolicy::shared, ArtworkNetworkCachePolicy::ephemeral}) {
        try {
            runSync(fetcher.load(QUrl(plain), 640, policy));
            ADD_FAILURE() << "fetched " << plain.toStdString();
        } catch (const ArtworkPipelineError &error) {
            // The kind is what shows that the scheme was refused; a failed connection would also
            // end the load, but with another error.
            EXPECT_EQ(error.kind(), ArtworkPipelineError::Kind::insecureURL);
        }
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Each reply fails at a different stage: the bomb in the decoder, the 404 at the status test, the
// oversized body in the transport, which has its own error type.
TEST_F(ArtworkFetch, refusesBadRepliesWithoutCachingThem)
{
    ArtworkImageFetcher fetcher(configuration());
    EXPECT_THROW(load(fetcher, "/bomb.png", 640), ArtworkPipelineError);
    try {
        load(fetcher, "/missing.png", 640);
        ADD_FAILURE() << "a 404 decoded";
    } catch (const ArtworkPipelineError &error) {
        EXPECT_EQ(error.kind(), ArtworkPipelineError::Kind::invalidResponse);
    }
    try {
        load(fetcher, "/huge.png", 640);
        ADD_FAILURE() << "a reply over the byte limit was read";
    } catch (const HTTPTransportError &error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::responseTooLarge);
    }
}

// Each load's outcome, in the order the loads were made.
QCoro::Task<QStringList> outcomes(std::vector<QCoro::Task<QImage>> loads)
{
    // The tasks are taken by value, so they live in this coroutine until the last one is awaited.
    // They are already running when they arrive; awaiting them in turn only collects results,
    // whatever order they finish in. Errors other than a cancellation pass through to the caller.
    QStringList results;
    for (QCoro::Task<QImage> &load : loads) {
        try {
            co_await load;
            results << QStringLiteral("loaded");
        } catch (const CancellationError &) {
            results << QStringLiteral("cancelled");
        }
    }
    co_return results;
}

TEST_F(ArtworkFetch, requestsBeyondTheLimitWaitAndTheNewestGoesFirst)
{
    server.route("/cover/", [](const HTTPSRequest &) {
        return HTTPSResponse{200, encoded(artworkPicture(40, 60), "PNG"), "image/png"};
    });
    ArtworkImageFetcher::Configuration oneAtATime = configuration();
    // With a single slot, cover 0 takes it and covers 1 to 4 wait. Cover 2 leaves the line, and
    // the rest go as 4, 3, 1.
    oneAtATime.concurrentRequests = 1;
    ArtworkImageFetcher fetcher(oneAtATime);
    CancellationSource leftTheLine;
    std::vector<QCoro::Task<QImage>> loads;
    // The ephemeral session has no disk look-up before the network, so the loads queue in the
    // order they are made.
    for (int cover = 0; cover < 5; ++cover) {
        loads.push_back(fetcher.load(url(qPrintable(QStringLiteral("/cover/%1.png").arg(cover))), 60,
                                     ArtworkNetworkCachePolicy::ephemeral,
                                     cover == 2 ? leftTheLine.token() : CancellationToken()));
    }
    leftTheLine.cancel();

    // Results follow the order of creation, so the cancelled cover is third here, while the
    // server's log below shows the order of sending.
    EXPECT_EQ(runSync(outcomes(std::move(loads))),
              QStringList({"loaded", "loaded", "cancelled", "loaded", "loaded"}));
    QByteArrayList order;
    for (const HTTPSRequest &request : server.requests())
        order << request.path;
    EXPECT_EQ(order, QByteArrayList({"/cover/0.png", "/cover/4.png", "/cover/3.png", "/cover/1.png"}))
        << "the first goes at once, the rest newest first, and the one that left never goes";
}

TEST_F(ArtworkFetch, aCancelledLoadEndsWithTheCancellationError)
{
    ArtworkImageFetcher fetcher(configuration());
    CancellationSource source;
    // A zero timer fires only once an event loop runs, which is inside runSync, so the load has
    // been started by the time it is cancelled. The lambda refers to `source`, which has to
    // outlive the wait.
    QTimer::singleShot(0, [&source] { source.cancel(); });
    EXPECT_THROW(runSync(fetcher.load(url("/hero.jpg"), 1920, ArtworkNetworkCachePolicy::shared, source.token())),
                 CancellationError);
}

} // namespace
