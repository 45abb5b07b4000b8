/*
 * Turns a controller's signals into snapshots, and the held snapshot into the texts and rows that
 * QML reads. A controller signal, a new microphone choice or a new server id builds a fresh
 * snapshot, which setSnapshot takes in only if it differs from the held one. The row list is
 * refilled on each accepted snapshot and on each tick of a one-second timer, which runs only in
 * standard mode.
 */
#include "VeltranaPhone/ui/stream/overlay/StatsOverlayModel.h"

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

StatsOverlayModel::StatsOverlayModel(QObject *parent)
    : StatsOverlayModel([] { return QDateTime::currentDateTimeUtc(); }, parent)
{
}

StatsOverlayModel::StatsOverlayModel(NowFunction now, QObject *parent)
    : QObject(parent), m_now(std::move(now)), m_rows(this)
{
    m_durationTimer.setInterval(1000);
    connect(&m_durationTimer, &QTimer::timeout, this, &StatsOverlayModel::refreshDuration);
    refreshRows();
}

void StatsOverlayModel::setController(GFNStreamController *controller)
{
    if (m_controller == controller)
        return;
    // Only the connections made by this method are dropped. Handles whose controller has since
    // been destroyed are already broken, and disconnecting them does nothing.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_controller = controller;
    if (controller) {
        // The braced list compiles only while these signals share one signature, because its
        // elements must have the same type.
        for (auto signal : {&GFNStreamController::statsChanged, &GFNStreamController::audioStatsChanged,
                            &GFNStreamController::statsModeChanged, &GFNStreamController::colorStateChanged,
                            &GFNStreamController::streamingStartedAtChanged,
                            &GFNStreamController::diagnosticsEnabledChanged,
                            &GFNStreamController::rtcEventLogURLChanged})
            m_connections << connect(controller, signal, this, &StatsOverlayModel::rebuildFromController);
        // The new controller's figures are taken at once instead of at its next signal. Without a
        // controller the last snapshot stays in place.
        rebuildFromController();
    }
    Q_EMIT controllerChanged();
}

void StatsOverlayModel::setMicrophoneEnabled(bool enabled)
{
    if (m_microphoneEnabled == enabled)
        return;
    m_microphoneEnabled = enabled;
    Q_EMIT sourceChanged();
    rebuildFromController();
}

void StatsOverlayModel::setAutomaticServerId(const QString &serverId)
{
    if (m_automaticServerId == serverId)
        return;
    m_automaticServerId = serverId;
    Q_EMIT sourceChanged();
    rebuildFromController();
}

void StatsOverlayModel::rebuildFromController()
{
    if (!m_controller)
        return;
    // An empty id means that no server was picked, so it is passed on as no value.
    const std::optional<QString> server = m_automaticServerId.isEmpty() ? std::nullopt
                                                                         : std::optional(m_automaticServerId);
    // This replaces the whole snapshot, including a quality request that a presenter had set.
    setSnapshot(StatsHUDSnapshot::fromController(*m_controller, m_microphoneEnabled, server));
}

void StatsOverlayModel::setSnapshot(const StatsHUDSnapshot &snapshot)
{
    // Several signals may arrive for what is one change in the figures; equal snapshots stop here
    // and cause no redraw.
    if (m_snapshot == snapshot)
        return;
    m_snapshot = snapshot;
    // Starting a running timer restarts its second. Snapshots that arrive faster than that hold
    // the tick back, but the duration still advances because each of them refills the rows below.
    if (m_snapshot.mode == StreamStatsMode::standard)
        m_durationTimer.start();
    else
        m_durationTimer.stop();
    // The rows are refilled before the signal goes out, so a handler of contentChanged finds them
    // matching the new mode.
    refreshRows();
    Q_EMIT contentChanged();
}

void StatsOverlayModel::refreshDuration()
{
    refreshRows();
}

void StatsOverlayModel::refreshRows()
{
    // The debug column has no place on the standard panel yet, so diagnostics and the event log
    // leave the rows as they are.
    if (m_snapshot.mode != StreamStatsMode::standard) {
        // Outside standard mode the list is emptied, so the panel starts from a full reset when it
        // returns.
        m_rows.setSections({});
        return;
    }
    m_rows.setSections(statsformat::coreSections(m_snapshot.stats, m_snapshot.audioStats, m_snapshot.colorState,
                                                 m_snapshot.streamingStartedAt, m_snapshot.serverLocation,
                                                 m_snapshot.qualityRequest, m_now()));
}

QString StatsOverlayModel::mode() const
{
    switch (m_snapshot.mode) {
    case StreamStatsMode::compact:
        return QStringLiteral("compact");
    case StreamStatsMode::standard:
        return QStringLiteral("standard");
    case StreamStatsMode::off:
        break;
    }
    return QStringLiteral("off");
}

QString StatsOverlayModel::accessibleLabel() const
{
    return statsformat::overlayAccessibleLabel(m_snapshot.mode);
}

QString StatsOverlayModel::gameValue() const
{
    return statsformat::headlineText(m_snapshot.stats.gameFps);
}

QString StatsOverlayModel::streamValue() const
{
    return statsformat::headlineText(m_snapshot.stats.fps);
}

QString StatsOverlayModel::pingValue() const
{
    return statsformat::headlineText(m_snapshot.stats.rttMs);
}

PingLevel StatsOverlayModel::pingLevel() const
{
    return statsformat::pingLevel(m_snapshot.stats.rttMs);
}

QString StatsOverlayModel::fpsUnit() const
{
    return QStringLiteral("(") + localizedString(QStringLiteral("fps")).toUpper() + QStringLiteral(")");
}

QString StatsOverlayModel::gameLabel() const
{
    return localizedString(QStringLiteral("game")).toUpper();
}

QString StatsOverlayModel::streamLabel() const
{
    return localizedString(QStringLiteral("hud_stream"));
}

QString StatsOverlayModel::pingLabel() const
{
    return localizedString(QStringLiteral("hud_ping"));
}

QString StatsOverlayModel::serverLocationLabel() const
{
    return localizedString(QStringLiteral("server_location"));
}

} // namespace veltrana
