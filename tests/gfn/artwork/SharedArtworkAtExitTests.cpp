#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"

#include "tests/support/EventWaiting.h"
#include "tests/support/TaskTesting.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// The app's way out with artwork still loading (the tabs load their pictures as they come back
// from a game): the shared pipeline and fetcher go with the application scope, and the load
// they cancel must end while the loop can still run it, closing its connection. Owned by the
// application object itself, they went only after its last event, and the load's frames, reply
// and TLS connection outlived the process's objects.
TEST(SharedArtworkAtExit, aLoadInFlightEndsAndClosesItsConnectionWithTheApplicationScope)
{
    // A peer that accepts and never answers, not even the TLS handshake: the load stays in flight.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QPointer<QTcpSocket>> peers;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent, &peers] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            peers.append(socket);
    });
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/hero.jpg").arg(silent.serverPort()));

    const QPointer<ArtworkImagePipeline> pipeline = &ArtworkImagePipeline::shared();
    Started<QImage> loading(pipeline->image(url, 1920, ArtworkNetworkCachePolicy::ephemeral));
    ASSERT_TRUE(processEventsUntil([&peers] { return !peers.isEmpty(); }, std::chrono::seconds(10)));
    ASSERT_FALSE(loading.isDone());

    EXPECT_TRUE(endApplicationScope(std::chrono::seconds(5)));
    EXPECT_TRUE(pipeline.isNull());
    ASSERT_TRUE(loading.isDone());
    EXPECT_THROW(loading.rethrow(), CancellationError);
    const QPointer<QTcpSocket> peer = peers.first();
    EXPECT_TRUE(processEventsUntil([&peer] { return !peer || peer->state() == QAbstractSocket::UnconnectedState; },
                                   std::chrono::seconds(5)));
}

} // namespace
