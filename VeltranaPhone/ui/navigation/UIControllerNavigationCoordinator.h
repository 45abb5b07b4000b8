#pragma once

#include <QObject>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace veltrana {

// The navigation contexts of the interface: each page that is shown pushes one with its mode and
// pops it when it goes away; the active mode follows the topmost one. The controller focus
// navigator reads the mode to stay out of the way while a stream runs. Main thread only.
class UIControllerNavigationCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode activeMode READ activeMode WRITE setActiveMode NOTIFY activeModeChanged)

public:
    enum class Mode { tabs, carousel, modal, streaming };
    Q_ENUM(Mode)

    struct Actions
    {
        std::function<void()> previous = [] {};
        std::function<void()> next = [] {};
    };
    struct Context
    {
        QUuid id;
        Mode mode = Mode::tabs;
        Actions actions;
    };

    explicit UIControllerNavigationCoordinator(QObject *parent = nullptr);
    ~UIControllerNavigationCoordinator() override;

    [[nodiscard]] Mode activeMode() const { return m_activeMode; }
    void setActiveMode(Mode mode);

    [[nodiscard]] QUuid handlerOwnershipID() const { return m_handlerOwnershipID; }
    [[nodiscard]] const std::vector<Context> &contexts() const { return m_contexts; }
    [[nodiscard]] const Actions &rootActions() const { return m_rootActions; }

    // A page that appears again before it went away replaces its own entry.
    Q_INVOKABLE void pushContext(const QUuid &id, Mode mode);
    Q_INVOKABLE void popContext(const QUuid &id);
    void tearDown();

Q_SIGNALS:
    void activeModeChanged(Mode mode);

private:
    void applyTopContext();

    Mode m_activeMode = Mode::tabs;
    QUuid m_handlerOwnershipID = QUuid::createUuid();
    Actions m_rootActions;
    std::vector<Context> m_contexts;
    bool m_tornDown = false;
};

} // namespace veltrana
