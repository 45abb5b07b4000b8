/*
 * Builds one synthetic JSON body of about 1 MiB before the timed loop, then measures how long
 * loggableBodyDescription takes to turn it into a string. The body stays the same for the whole
 * run, so building it costs the figures nothing, and throughput is reported against its real byte
 * count.
 */
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// A catalog page like the ones the service sends: games with titles, artwork URLs, nested
// variants and store links, and now and then a token-ish key, grown to about `size` bytes.
QByteArray catalogBody(qsizetype size)
{
    QByteArray body("{\"requestId\":\"7f3c\",\"sessionToken\":\"eyJhbGciOi\",\"games\":[");
    for (int i = 0; body.size() < size; ++i) {
        if (i > 0)
            body.append(',');
        // The first arg fills every %1, the next %2, then %3: entry 14 gets id 14, rating 4.4 and
        // isFree false. The title's accented letter and dash take several bytes in UTF-8, and the
        // loop's limit counts bytes.
        body.append(QStringLiteral(
                        R"({"id":%1,"title":"Game %1 – Édition Deluxe","sortName":"game %1",)"
                        R"("boxArt":"https://img.cdn.example/games/%1/box-art.png?w=600&h=800",)"
                        R"("heroUrl":"https://img.cdn.example/games/%1/hero.jpg","rating":4.%2,)"
                        R"("genres":["Action","Adventure"],"isFree":%3,"playCode":"P%1",)"
                        R"("variants":[{"id":"%1-steam","store":"Steam","storeUrl":)"
                        R"("https://store.example/app/%1/","accessToken":null,"supported":true},)"
                        R"({"id":"%1-epic","store":"Epic","storeUrl":"https://epic.example/p/%1",)"
                        R"("supported":false,"minimumMembership":{"tier":"free","codec":"h264"}}]})")
                        .arg(i)
                        .arg(i % 10)
                        .arg(i % 3 == 0 ? QStringLiteral("true") : QStringLiteral("false"))
                        .toUtf8());
    }
    body.append("]}");
    return body;
}

void BM_LoggableBodyDescription(benchmark::State &state)
{
    const QByteArray body = catalogBody(1 << 20);
    for (auto _ : state) {
        const QString description = veltrana::loggableBodyDescription(body);
        benchmark::DoNotOptimize(description.constData());
    }
    // The size is checked before each append, so the body ends slightly over the limit; the rate
    // uses its actual length.
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["body_bytes"] = double(body.size());
}

BENCHMARK(BM_LoggableBodyDescription)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
