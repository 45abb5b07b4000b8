#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/session/GFNZone.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltrana {

// The servers of one city: queue and ping with their colour levels, the selected and the
// recommended zone, and fresh latency probes for the zones that need one while the page is
// shown — at most six at a time, none started or applied after stop().
class ZonePageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server location picker")
    Q_PROPERTY(QString city READ city CONSTANT)
    Q_PROPERTY(int focusRow READ focusRow NOTIFY focusRowChanged)
    Q_PROPERTY(int probesInFlight READ probesInFlight NOTIFY probesInFlightChanged)

public:
    static constexpr int probeWindow = 6;

    enum Role {
        IdRole = Qt::UserRole + 1,
        IdentifierRole,
        ZoneUrlRole,
        QueueTextRole,
        QueueLevelRole, // 0 green … 3 red
        PingTextRole, // "42 ms", "…" while measuring without a ping, empty for none
        PingLevelRole, // 0 green … 3 red; -1 without a ping
        SelectedRole,
        BestRole, // recommended and not the selected one
    };

    using Measure = std::function<QCoro::Task<std::optional<qint64>>(GFNZone zone, CancellationToken cancellation)>;
    using BestZone = std::function<std::optional<GFNZone>(const QList<GFNZone> &zones)>;

    ZonePageModel(QString city, QList<GFNZone> zones, std::optional<QString> selectedZoneUrl, Measure measure,
                  BestZone bestZone, QObject *parent = nullptr);
    ~ZonePageModel() override;

    // Starts the probes of the zones marked measuring (the page came on screen).
    Q_INVOKABLE void start();
    // The page left: running probes are cancelled and no result is applied any more.
    Q_INVOKABLE void stop();
    Q_INVOKABLE [[nodiscard]] int indexOfZone(const QString &zoneUrl) const;

    [[nodiscard]] QString city() const { return m_city; }
    [[nodiscard]] const QList<GFNZone> &zones() const { return m_zones; }
    [[nodiscard]] std::optional<QString> recommendedZoneId() const;
    [[nodiscard]] int focusRow() const;
    [[nodiscard]] int probesInFlight() const { return m_inFlight; }

    [[nodiscard]] static int queueLevel(qint64 queuePosition);
    [[nodiscard]] static int pingLevel(qint64 pingMs);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void focusRowChanged();
    void probesInFlightChanged();

private:
    void startNextProbes();
    QCoro::Task<> probe(GFNZone zone, CancellationToken cancellation);
    void apply(const QString &zoneId, std::optional<qint64> pingMs);
    void updateRecommendation();

    QString m_city;
    QList<GFNZone> m_zones;
    std::optional<QString> m_selectedZoneUrl;
    std::optional<QString> m_focusZoneUrl;
    Measure m_measure;
    BestZone m_bestZone;
    std::optional<QString> m_recommendedId;
    QList<GFNZone> m_candidates;
    qsizetype m_nextCandidate = 0;
    int m_inFlight = 0;
    bool m_started = false;
    CancellationSource m_cancellation;
};

} // namespace veltrana
