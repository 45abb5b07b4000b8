#pragma once

#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"

#include <QPointer>
#include <QQmlParserStatus>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// Put in a page: while `active` (bind it to the page's visibility) the page's context is on the
// coordinator's stack with `mode`. The context identifier is made once, so a page that goes and
// comes back pops and pushes the same entry.
class ControllerNavigationBlocker : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(veltrana::UIControllerNavigationCoordinator *coordinator READ coordinator WRITE setCoordinator NOTIFY
                   coordinatorChanged)
    Q_PROPERTY(veltrana::UIControllerNavigationCoordinator::Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    // The mode by its name ("modal", "streaming"), for QML, which cannot name lower-case enum keys.
    Q_PROPERTY(QString modeName READ modeName WRITE setModeName NOTIFY modeChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit ControllerNavigationBlocker(QObject *parent = nullptr);
    ~ControllerNavigationBlocker() override;

    [[nodiscard]] UIControllerNavigationCoordinator *coordinator() const { return m_coordinator; }
    void setCoordinator(UIControllerNavigationCoordinator *coordinator);
    [[nodiscard]] UIControllerNavigationCoordinator::Mode mode() const { return m_mode; }
    void setMode(UIControllerNavigationCoordinator::Mode mode);
    [[nodiscard]] QString modeName() const;
    void setModeName(const QString &name);
    [[nodiscard]] bool isActive() const { return m_active; }
    void setActive(bool active);
    [[nodiscard]] QUuid contextID() const { return m_contextID; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void coordinatorChanged();
    void modeChanged();
    void activeChanged();

private:
    void sync();

    QPointer<UIControllerNavigationCoordinator> m_coordinator;
    QPointer<UIControllerNavigationCoordinator> m_pushedOn;
    UIControllerNavigationCoordinator::Mode m_mode = UIControllerNavigationCoordinator::Mode::modal;
    bool m_active = true;
    bool m_complete = false;
    const QUuid m_contextID = QUuid::createUuid();
};

} // namespace veltrana
