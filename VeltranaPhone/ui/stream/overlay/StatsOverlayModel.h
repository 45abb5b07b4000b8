#pragma once

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/ui/stream/overlay/StatsHUDSnapshot.h"
#include "VeltranaPhone/ui/stream/overlay/StatsRowsModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace veltrana {



// What the statistics overlay draws: the header, the three headline cards, the server line and
// the standard panel's rows, rebuilt whenever the stream's figures or the mode change. It follows
// a live controller, or shows a fixed snapshot a presenter hands it.
class StatsOverlayModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrana::GFNStreamController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled WRITE setMicrophoneEnabled NOTIFY sourceChanged)
    Q_PROPERTY(QString automaticServerId READ automaticServerId WRITE setAutomaticServerId NOTIFY sourceChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY contentChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY contentChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY contentChanged)
    Q_PROPERTY(QString serverLocation READ serverLocation NOTIFY contentChanged)
    Q_PROPERTY(QString gameValue READ gameValue NOTIFY contentChanged)
    Q_PROPERTY(QString streamValue READ streamValue NOTIFY contentChanged)
    Q_PROPERTY(QString pingValue READ pingValue NOTIFY contentChanged)
    Q_PROPERTY(int pingLevel READ pingLevelValue NOTIFY contentChanged)
    Q_PROPERTY(QString fpsUnit READ fpsUnit CONSTANT)
    Q_PROPERTY(QString gameLabel READ gameLabel CONSTANT)
    Q_PROPERTY(QString streamLabel READ streamLabel CONSTANT)
    Q_PROPERTY(QString pingLabel READ pingLabel CONSTANT)
    Q_PROPERTY(QString serverLocationLabel READ serverLocationLabel CONSTANT)
    Q_PROPERTY(veltrana::StatsRowsModel *rows READ rows CONSTANT)

public:
    explicit StatsOverlayModel(QObject *parent = nullptr);
    // `now` drives the session duration row (tests pass a virtual clock).
    explicit StatsOverlayModel(NowFunction now, QObject *parent = nullptr);

    [[nodiscard]] GFNStreamController *controller() const { return m_controller; }
    void setController(GFNStreamController *controller);
    [[nodiscard]] bool microphoneEnabled() const { return m_microphoneEnabled; }
    void setMicrophoneEnabled(bool enabled);
    [[nodiscard]] QString automaticServerId() const { return m_automaticServerId; }
    void setAutomaticServerId(const QString &serverId);

    // A presenter's own figures; replaced again by the controller's on its next change.
    void setSnapshot(const StatsHUDSnapshot &snapshot);
    [[nodiscard]] const StatsHUDSnapshot &snapshot() const { return m_snapshot; }

    [[nodiscard]] QString mode() const;
    [[nodiscard]] QString accessibleLabel() const;
    [[nodiscard]] QString headerTitle() const { return m_snapshot.headerTitle; }
    [[nodiscard]] QString serverLocation() const { return m_snapshot.serverLocation; }
    [[nodiscard]] QString gameValue() const;
    [[nodiscard]] QString streamValue() const;
    [[nodiscard]] QString pingValue() const;
    [[nodiscard]] PingLevel pingLevel() const;
    [[nodiscard]] int pingLevelValue() const { return int(pingLevel()); }
    [[nodiscard]] QString fpsUnit() const;
    [[nodiscard]] QString gameLabel() const;
    [[nodiscard]] QString streamLabel() const;
    [[nodiscard]] QString pingLabel() const;
    [[nodiscard]] QString serverLocationLabel() const;
    [[nodiscard]] StatsRowsModel *rows() { return &m_rows; }

    // Redraws the session duration; the one-second timer calls it while the standard panel shows.
    void refreshDuration();

Q_SIGNALS:
    void controllerChanged();
    void sourceChanged();
    void contentChanged();

private:
    void rebuildFromController();
    void refreshRows();

    NowFunction m_now;
    QPointer<GFNStreamController> m_controller;
    QList<QMetaObject::Connection> m_connections;
    bool m_microphoneEnabled = false;
    QString m_automaticServerId;
    StatsHUDSnapshot m_snapshot;
    StatsRowsModel m_rows;
    QTimer m_durationTimer;
};

} // namespace veltrana
