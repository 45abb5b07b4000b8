/*
 * Lists the zones of a city and measures the latency of those marked as measuring, a limited
 * number at a time. start() queues them and startNextProbes() fills the window; each probe that
 * ends applies its ping and calls startNextProbes() again, so the queue drains by itself. Every
 * applied ping also renews the recommendation, which can move the best mark to another row. stop()
 * cancels the single token source for good, so a stopped page cannot be started again.
 */
#include "VeltranaPhone/ui/settings/server-location/ZonePageModel.h"

#include <QPointer>

namespace veltrana {

ZonePageModel::ZonePageModel(QString city, QList<GFNZone> zones, std::optional<QString> selectedZoneUrl,
                             Measure measure, BestZone bestZone, QObject *parent)
    : QAbstractListModel(parent)
    , m_city(std::move(city))
    , m_zones(std::move(zones))
    , m_selectedZoneUrl(std::move(selectedZoneUrl))
    , m_measure(std::move(measure))
    , m_bestZone(std::move(bestZone))
{
    // Comes first because the choice of focus below uses it. The focus is settled here once; a
    // recommendation that changes later does not move it.
    m_recommendedId = recommendedZoneId();
    // A stored choice takes the focus even when this city does not list it (then no row starts
    // focused); else the recommended zone, else the first.
    if (m_selectedZoneUrl) {
        m_focusZoneUrl = m_selectedZoneUrl;
    } else if (m_recommendedId) {
        for (const GFNZone &zone : m_zones) {
            if (zone.id == *m_recommendedId) {
                m_focusZoneUrl = zone.zoneUrl;
                break;
            }
        }
    } else if (!m_zones.isEmpty()) {
        m_focusZoneUrl = m_zones.first().zoneUrl;
    }
}

ZonePageModel::~ZonePageModel()
{
    stop();
}

void ZonePageModel::start()
{
    // A second call must not queue the same zones twice.
    if (m_started || m_cancellation.isCancelled())
        return;
    m_started = true;
    // The queue holds copies, so later changes to m_zones do not disturb it; results find their
    // row again by id.
    for (const GFNZone &zone : m_zones) {
        if (zone.isMeasuring)
            m_candidates.append(zone);
    }
    startNextProbes();
}

void ZonePageModel::stop()
{
    m_cancellation.cancel();
}

void ZonePageModel::startNextProbes()
{
    // With eight candidates, six start at once, and the seventh starts when one of those has
    // ended.
    while (!m_cancellation.isCancelled() && m_inFlight < probeWindow && m_nextCandidate < m_candidates.size()) {
        // Raised before the probe starts, because a probe can finish without suspending; it then
        // lowers the count and enters this function again from within the call.
        ++m_inFlight;
        emit probesInFlightChanged();
        (void)probe(m_candidates.at(m_nextCandidate++), m_cancellation.token());
    }
}

QCoro::Task<> ZonePageModel::probe(GFNZone zone, CancellationToken cancellation)
{
    QPointer<ZonePageModel> self(this);
    std::optional<qint64> ping;
    try {
        auto measurement = m_measure(zone, cancellation);
        ping = co_await std::move(measurement);
    } catch (const std::exception &) {
        // An exception counts as a probe without a result.
        ping.reset();
    }
    // The model may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self)
        co_return;
    // Lowered for cancelled probes as well, so the count returns to 0 after stop().
    --m_inFlight;
    emit probesInFlightChanged();
    if (cancellation.isCancelled())
        co_return;
    apply(zone.id, ping);
    startNextProbes();
}

void ZonePageModel::apply(const QString &zoneId, std::optional<qint64> pingMs)
{
    for (int i = 0; i < m_zones.size(); ++i) {
        if (m_zones.at(i).id != zoneId)
            continue;
        // A failed probe also clears a ping shown before: the stored one is stale.
        m_zones[i].pingMs = pingMs;
        // Without a ping, the ping text now changes from the ellipsis to empty.
        m_zones[i].isMeasuring = false;
        emit dataChanged(index(i), index(i));
        updateRecommendation();
        return;
    }
}

std::optional<QString> ZonePageModel::recommendedZoneId() const
{
    // Calling an empty std::function would throw.
    if (!m_bestZone)
        return std::nullopt;
    const auto best = m_bestZone(m_zones);
    return best ? std::optional<QString>(best->id) : std::nullopt;
}

void ZonePageModel::updateRecommendation()
{
    const auto recommended = recommendedZoneId();
    if (recommended == m_recommendedId)
        return;
    const auto previous = m_recommendedId;
    m_recommendedId = recommended;
    // Both rows need a signal: the former one loses its mark and the new one gains it.
    for (int i = 0; i < m_zones.size(); ++i) {
        if ((previous && m_zones.at(i).id == *previous) || (recommended && m_zones.at(i).id == *recommended))
            emit dataChanged(index(i), index(i), {BestRole});
    }
}

int ZonePageModel::indexOfZone(const QString &zoneUrl) const
{
    for (int i = 0; i < m_zones.size(); ++i) {
        if (m_zones.at(i).zoneUrl == zoneUrl)
            return i;
    }
    return -1;
}

int ZonePageModel::focusRow() const
{
    return m_focusZoneUrl ? indexOfZone(*m_focusZoneUrl) : -1;
}

int ZonePageModel::queueLevel(qint64 queuePosition)
{
    // The bounds are inclusive: position 5 gives 0, 6 gives 1, 16 gives 2 and 31 gives 3.
    if (queuePosition <= 5)
        return 0;
    if (queuePosition <= 15)
        return 1;
    if (queuePosition <= 30)
        return 2;
    return 3;
}

int ZonePageModel::pingLevel(qint64 pingMs)
{
    // Inclusive here too: 29 ms gives 0, 30 gives 1, 80 gives 2 and 150 gives 3.
    if (pingMs <= 29)
        return 0;
    if (pingMs <= 79)
        return 1;
    if (pingMs <= 149)
        return 2;
    return 3;
}

int ZonePageModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_zones.size());
}

QVariant ZonePageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GFNZone &zone = m_zones.at(index.row());
    const bool selected = m_selectedZoneUrl && zone.zoneUrl == *m_selectedZoneUrl;
    switch (role) {
    case Qt::DisplayRole:
    case IdRole: return zone.id;
    case IdentifierRole: return QStringLiteral("settings.server-location.zone.") + zone.id;
    case ZoneUrlRole: return zone.zoneUrl;
    case QueueTextRole: return QStringLiteral("Q ") + QString::number(zone.queuePosition);
    case QueueLevelRole: return queueLevel(zone.queuePosition);
    case PingTextRole:
        // A known ping wins over the measuring mark, so an earlier value stays visible until its
        // probe ends.
        if (zone.pingMs)
            return QString::number(*zone.pingMs) + QStringLiteral(" ms");
        return zone.isMeasuring ? QStringLiteral("\u2026") : QString();
    case PingLevelRole: return zone.pingMs ? pingLevel(*zone.pingMs) : -1;
    case SelectedRole: return selected;
    // The selected zone is matched by URL and the recommended one by id; a zone that is both shows
    // only as selected.
    case BestRole: return !selected && m_recommendedId && zone.id == *m_recommendedId;
    default: return {};
    }
}

QHash<int, QByteArray> ZonePageModel::roleNames() const
{
    // QML delegates reach the roles by these names, so renaming one breaks its bindings.
    return {{IdRole, "zoneId"},         {IdentifierRole, "identifier"}, {ZoneUrlRole, "zoneUrl"},
            {QueueTextRole, "queueText"}, {QueueLevelRole, "queueLevel"}, {PingTextRole, "pingText"},
            {PingLevelRole, "pingLevel"}, {SelectedRole, "selected"},    {BestRole, "best"}};
}

} // namespace veltrana
