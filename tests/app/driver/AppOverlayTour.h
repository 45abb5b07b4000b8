#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace veltrana {

class StreamScreenPresenter;
namespace test {
class VirtualSDLPad;
}

// The layers over a game that streams in the app, looked at as a player meets them: the touch
// controls while no game controller is attached, gone once one is plugged in and back when it is
// pulled; their editor opened from the bar and cancelled; the statistics cycled to the standard panel from the pause menu with the keyboard,
// showing live figures. Each step's picture goes to the folder; `done` gets whether every step
// held, after a line on standard output for each.
class AppOverlayTour final : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(bool ok)>;
    AppOverlayTour(StreamScreenPresenter *screen, QString folder, Done done, QObject *parent = nullptr);
    ~AppOverlayTour() override;

    void start();

private:
    struct Step
    {
        QString what;
        std::function<bool()> reached;
        std::function<void()> then;
    };
    void add(QString what, std::function<bool()> reached, std::function<void()> then = {});
    void poll();
    void finish(bool ok, const QString &why);
    void key(int key);
    void click(const QString &objectName);
    void shot(const QString &name);
    void touchOnce();
    [[nodiscard]] bool shown(const QString &objectName) const;
    [[nodiscard]] QObject *modelOf(const QString &objectName) const;

    StreamScreenPresenter *m_screen;
    QString m_folder;
    Done m_done;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    int m_waitedMs = 0;
    int m_returns = 0;
    QTimer *m_timer = nullptr;
    std::unique_ptr<test::VirtualSDLPad> m_pad;
};

} // namespace veltrana
