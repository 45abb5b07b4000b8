#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/core/Cancellation.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace veltrana {

// One timed probe: the round trip in milliseconds, or none when the request failed.
using NetworkProbe = std::function<QCoro::Task<std::optional<double>>(QString address, CancellationToken token)>;

// A HEAD request with a 5 s time-out; any reply counts, whatever its status, and only a
// transport failure (time-out and cancellation included) fails. The clock is the monotonic one.
// `trusted` adds certificate authorities to the system's, as the service configuration may name.
[[nodiscard]] NetworkProbe headRequestProbe(QNetworkAccessManager *network, QList<QSslCertificate> trusted = {});

// The measurement behind the network test sheet: a discarded warm-up, then ten probes one after
// another with the ping and loss after each and the jitter at the end. Main thread.
class CloudNetworkTestModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings with its target")
    Q_PROPERTY(bool running READ isRunning NOTIFY changed)
    Q_PROPERTY(bool hasRoutedTo READ hasRoutedTo NOTIFY changed)
    Q_PROPERTY(QString routedTo READ routedToText NOTIFY changed)
    Q_PROPERTY(QString pingText READ pingText NOTIFY changed)
    Q_PROPERTY(QString pingTone READ pingToneName NOTIFY changed)
    Q_PROPERTY(QString jitterText READ jitterText NOTIFY changed)
    Q_PROPERTY(QString jitterTone READ jitterToneName NOTIFY changed)
    Q_PROPERTY(QString lossText READ lossText NOTIFY changed)
    Q_PROPERTY(QString lossTone READ lossToneName NOTIFY changed)

public:
    // The colour a figure is drawn in: pending while absent, then green, yellow, orange, red, or
    // the plain text colour.
    enum class Tone { pending, good, fair, poor, bad, plain };
    Q_ENUM(Tone)

    // QML reads tones by name: it cannot name lower-case enum keys.
    [[nodiscard]] static QString toneName(Tone tone);
    [[nodiscard]] static Tone pingTone(double milliseconds);
    [[nodiscard]] static Tone lossTone(double percent);

    using ResolveTarget = std::function<QCoro::Task<CloudNetworkTestTarget>()>;

    static constexpr int probeCount = 10;

    CloudNetworkTestModel(ResolveTarget resolveTarget, NetworkProbe probe, QObject *parent = nullptr);
    ~CloudNetworkTestModel() override;

    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] const std::optional<QString> &routedTo() const { return m_routedTo; }
    [[nodiscard]] std::optional<double> pingMs() const { return m_pingMs; }
    [[nodiscard]] std::optional<double> jitterMs() const { return m_jitterMs; }
    [[nodiscard]] std::optional<double> lossPercent() const { return m_lossPercent; }

    [[nodiscard]] bool hasRoutedTo() const { return m_routedTo.has_value(); }
    [[nodiscard]] QString routedToText() const { return m_routedTo.value_or(QString()); }
    [[nodiscard]] QString pingText() const;
    [[nodiscard]] QString jitterText() const;
    [[nodiscard]] QString lossText() const;
    [[nodiscard]] Tone pingToneValue() const;
    [[nodiscard]] QString pingToneName() const { return toneName(pingToneValue()); }
    [[nodiscard]] Tone jitterToneValue() const;
    [[nodiscard]] QString jitterToneName() const { return toneName(jitterToneValue()); }
    [[nodiscard]] Tone lossToneValue() const;
    [[nodiscard]] QString lossToneName() const { return toneName(lossToneValue()); }

    // Called when the sheet shows; once per model, as the sheet offers no second run.
    Q_INVOKABLE void start();
    // The sheet closed: the probe in flight ends and nothing more is measured.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void changed();
    void finished();

private:
    static QCoro::Task<> run(QPointer<CloudNetworkTestModel> self, ResolveTarget resolveTarget, NetworkProbe probe,
                             CancellationToken token);

    ResolveTarget m_resolveTarget;
    NetworkProbe m_probe;
    CancellationSource m_cancel;
    bool m_started = false;
    bool m_running = true;
    std::optional<QString> m_routedTo;
    std::optional<double> m_pingMs;
    std::optional<double> m_jitterMs;
    std::optional<double> m_lossPercent;
};

// The jitter of a run: the mean change between successive samples; 0 with one sample, none
// with none.
[[nodiscard]] std::optional<double> meanSuccessiveDifference(const std::vector<double> &samples);

} // namespace veltrana
