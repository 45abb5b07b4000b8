#pragma once

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <QImage>
#include <QList>
#include <QUrl>

#include <map>
#include <memory>

namespace veltrana::testing {

// A loader on the virtual clock: every load takes `delay`, then yields a square image whose side
// is the requested pixel size (or `side` when set), or throws what `failures` holds for the URL.
class FakeArtworkLoader
{
public:
    explicit FakeArtworkLoader(VirtualClock &clock) : m_clock(clock) {}

    std::chrono::milliseconds delay{100};
    int side = 0;
    // Keeps loading after its token fires, to play a load whose result arrives late.
    bool ignoresCancellation = false;
    std::map<QUrl, std::exception_ptr> failures;

    struct Call
    {
        QUrl url;
        qint64 maxPixelSize = 0;
        CancellationToken token;
    };
    QList<Call> calls;

    [[nodiscard]] ArtworkLoader loader()
    {
        return [this](QUrl url, qint64 maxPixelSize, CancellationToken token) -> QCoro::Task<QImage> {
            return run(this, std::move(url), maxPixelSize, std::move(token));
        };
    }

    [[nodiscard]] int callCount(const QUrl &url) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &call) { return call.url == url; }));
    }

private:
    static QCoro::Task<QImage> run(FakeArtworkLoader *self, QUrl url, qint64 maxPixelSize, CancellationToken token)
    {
        self->calls.push_back({url, maxPixelSize, token});
        // Chosen outside the co_await: g++ 12 destroys a ?: temporary inside a co_await expression
        // twice, which released the token's shared state while the recorded call still held it.
        const CancellationToken sleepToken = self->ignoresCancellation ? CancellationToken() : token;
        co_await self->m_clock.sleep(self->delay, sleepToken);
        if (auto failure = self->failures.find(url); failure != self->failures.end())
            std::rethrow_exception(failure->second);
        const int length = self->side > 0 ? self->side : int(std::max<qint64>(1, maxPixelSize));
        QImage image(length, length, QImage::Format_ARGB32);
        image.fill(qRgb(int(qHash(url) % 256), 10, 20));
        co_return image;
    }

    VirtualClock &m_clock;
};

} // namespace veltrana::testing
