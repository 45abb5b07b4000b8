/*
 * Measures round trips to a resolved server address and turns them into ping, jitter and loss
 * figures for display. start() launches the coroutine run(), which resolves the target, spends one
 * unmeasured probe and then awaits the counted probes strictly in turn, writing results into the
 * model and emitting changed(). The text and tone getters derive from those optional fields.
 * Because the coroutine can outlive the model, it holds its own copies of the callables and a
 * QPointer that it rechecks after each await.
 */
#include "VeltranaPhone/ui/signin/CloudNetworkTestModel.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <numeric>

namespace veltrana {

namespace {

constexpr int probeTimeoutMs = 5000;
const QString absentFigure = QStringLiteral("\u2026");

// Arguments are taken by value, since the coroutine frame must own them across the suspension. A
// malformed or scheme-less address, a vanished manager or an earlier cancel yields none without
// sending a request.
QCoro::Task<std::optional<double>> headProbe(QPointer<QNetworkAccessManager> network, QList<QSslCertificate> trusted,
                                             QString address, CancellationToken token)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!network || !url.isValid() || url.scheme().isEmpty() || token.isCancelled())
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(probeTimeoutMs);
    if (!trusted.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(trusted);
        request.setSslConfiguration(tls);
    }
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = network->head(request);
    // The coroutine may resume inside the reply's own finished signal, where deleting the reply
    // outright would destroy the emitter in mid-emission; deleteLater() waits for the event loop.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply,
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    // A cancel ends the request in flight; the run then stops at its next check.
    const CancellationRegistration abortOnCancel = token.onCancel([reply = QPointer(reply)] {
        // abort() emits finished at once, so it is queued: cancel() then cannot re-enter this
        // coroutine from within its caller.
        if (reply)
            QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // A reply that has already finished will not signal again, and awaiting it would suspend for
    // good.
    if (!reply->isFinished()) {
        auto replyFinished = qCoro(reply, &QNetworkReply::finished);
        co_await replyFinished;
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    // A status line means the server answered: an error status is still a round trip.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return std::nullopt;
    co_return elapsed;
}

} // namespace

NetworkProbe headRequestProbe(QNetworkAccessManager *network, QList<QSslCertificate> trusted)
{
    // The probe may be called after the manager is gone; the QPointer then reads null and
    // headProbe() answers none.
    return [network = QPointer(network), trusted](QString address, CancellationToken token) {
        return headProbe(network, trusted, std::move(address), std::move(token));
    };
}

QString CloudNetworkTestModel::toneName(Tone tone)
{
    return QString::fromLatin1(QMetaEnum::fromType<Tone>().valueToKey(int(tone)));
}

CloudNetworkTestModel::Tone CloudNetworkTestModel::pingTone(double milliseconds)
{
    // Upper bounds are exclusive: 29.9 is good, 30 is fair, 80 is poor and 150 is bad.
    if (milliseconds < 30)
        return Tone::good;
    if (milliseconds < 80)
        return Tone::fair;
    if (milliseconds < 150)
        return Tone::poor;
    return Tone::bad; // NaN too: every comparison above is false
}

CloudNetworkTestModel::Tone CloudNetworkTestModel::lossTone(double percent)
{
    // Loss is not graded further: one failed probe in ten (10 %) and a total loss are both poor.
    return percent > 0 ? Tone::poor : Tone::good;
}

std::optional<double> meanSuccessiveDifference(const std::vector<double> &samples)
{
    if (samples.empty())
        return std::nullopt;
    if (samples.size() == 1)
        return 0.0;
    // Samples of 20, 26 and 23 ms differ by 6 and 3, so the result is 9 / 2 = 4.5 ms.
    double sum = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        sum += std::fabs(samples[i] - samples[i - 1]);
    return sum / double(samples.size() - 1);
}

CloudNetworkTestModel::CloudNetworkTestModel(ResolveTarget resolveTarget, NetworkProbe probe, QObject *parent)
    : QObject(parent), m_resolveTarget(std::move(resolveTarget)), m_probe(std::move(probe))
{
}

CloudNetworkTestModel::~CloudNetworkTestModel()
{
    m_cancel.cancel();
}

void CloudNetworkTestModel::start()
{
    if (m_started)
        return;
    m_started = true;
    // A QCoro task starts eagerly, so the run advances to its first real suspension before start()
    // returns.
    QCoro::Task<> measuring = run(QPointer(this), m_resolveTarget, m_probe, m_cancel.token());
    // Runs on by itself; stop() and the QPointer end it with the sheet.
    static_cast<void>(measuring);
}

void CloudNetworkTestModel::stop()
{
    m_cancel.cancel();
}

QCoro::Task<> CloudNetworkTestModel::run(QPointer<CloudNetworkTestModel> self, ResolveTarget resolveTarget,
                                         NetworkProbe probe, CancellationToken token)
{
    QCoro::Task<CloudNetworkTestTarget> resolving = resolveTarget();
    const CloudNetworkTestTarget target = co_await resolving;
    if (!self || token.isCancelled())
        co_return;
    self->m_routedTo = target.displayName;
    Q_EMIT self->changed();

    // The first request pays for name lookup and connection set-up; it measures nothing.
    QCoro::Task<std::optional<double>> warmUp = probe(target.address, token);
    static_cast<void>(co_await warmUp);
    if (!self || token.isCancelled())
        co_return;

    std::vector<double> samples;
    int failures = 0;
    for (int index = 0; index < probeCount; ++index) {
        QCoro::Task<std::optional<double>> probing = probe(target.address, token);
        const std::optional<double> roundTrip = co_await probing;
        if (!self)
            co_return;
        // The ping averages successes only; a failure leaves it standing and raises the loss.
        // After 20 ms, a failure and 30 ms, the ping has read 20, 20, 25 and the loss 0, 10, 10 %.
        if (roundTrip) {
            samples.push_back(*roundTrip);
            self->m_pingMs = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
        } else {
            ++failures;
        }
        // Out of all ten from the first probe on, so the figure never drops as probes pass.
        self->m_lossPercent = double(failures) / probeCount * 100;
        if (index == probeCount - 1) {
            // Failed probes leave no gap in the samples, so the successes on either side of one
            // are compared directly. Without a single success the jitter stays absent.
            self->m_jitterMs = meanSuccessiveDifference(samples);
            self->m_running = false;
            Q_EMIT self->changed();
            Q_EMIT self->finished();
            co_return;
        }
        Q_EMIT self->changed();
        // A slot of changed() may have stopped or destroyed the model; the destructor cancels too,
        // so the token covers both without touching self.
        if (token.isCancelled())
            co_return;
    }
}

QString CloudNetworkTestModel::pingText() const
{
    // Only the text is rounded: 29.6 ms reads "30 ms" but still gets the good tone.
    return m_pingMs ? QString::asprintf("%.0f ms", *m_pingMs) : absentFigure;
}

QString CloudNetworkTestModel::jitterText() const
{
    return m_jitterMs ? QString::asprintf("%.1f ms", *m_jitterMs) : absentFigure;
}

QString CloudNetworkTestModel::lossText() const
{
    return m_lossPercent ? QString::asprintf("%.0f %%", *m_lossPercent) : absentFigure;
}

CloudNetworkTestModel::Tone CloudNetworkTestModel::pingToneValue() const
{
    return m_pingMs ? pingTone(*m_pingMs) : Tone::pending;
}

CloudNetworkTestModel::Tone CloudNetworkTestModel::jitterToneValue() const
{
    return m_jitterMs ? Tone::plain : Tone::pending;
}

CloudNetworkTestModel::Tone CloudNetworkTestModel::lossToneValue() const
{
    return m_lossPercent ? lossTone(*m_lossPercent) : Tone::pending;
}

} // namespace veltrana
