#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace veltrana {

class PreferencesStore;

// The user's choice of a full-screen main window, as a JSON Boolean; absent until they choose.
inline const QString fullScreenKey = QStringLiteral("fullScreen");

// What the app's window start depends on: the primary screen and the session it runs in.
struct DisplayEnvironment
{
    QSize primaryScreen; // logical pixels; empty without a screen
    QString currentDesktop; // XDG_CURRENT_DESKTOP, a colon-separated list
    bool gamescopeDisplay = false; // GAMESCOPE_WAYLAND_DISPLAY is set
    bool steamDeck = false; // SteamDeck=1

    [[nodiscard]] static DisplayEnvironment current();
};

// Full screen on a handheld-sized screen (at most 1280×800, either way round) and inside a
// game-mode compositor session, windowed elsewhere; a choice the user made wins over both.
[[nodiscard]] bool startsFullScreen(const DisplayEnvironment &environment, std::optional<bool> chosen);

// The stored choice; anything but a JSON Boolean reads as none.
[[nodiscard]] std::optional<bool> chosenFullScreen(const PreferencesStore &preferences);

// Whether the main window fills the screen: the settings' row and F11 change it, the window
// follows, and every change is kept as the user's choice for the next start. Main thread.
class FullScreenSetting final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app with its preferences")
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY fullScreenChanged)

public:
    FullScreenSetting(std::shared_ptr<PreferencesStore> preferences, const DisplayEnvironment &environment,
                      QObject *parent = nullptr);

    [[nodiscard]] bool fullScreen() const { return m_fullScreen; }
    void setFullScreen(bool on);

signals:
    void fullScreenChanged();

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    bool m_fullScreen = false;
};

} // namespace veltrana
