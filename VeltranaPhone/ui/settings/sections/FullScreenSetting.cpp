/*
 * Decides whether the main window starts full screen and keeps the user's choice in the
 * preferences. A stored choice overrides detection; without one, a small screen or a game mode
 * session turns full screen on. The constructor settles the starting value without writing it, so
 * detection runs again at each start until setFullScreen stores a choice.
 */
#include "VeltranaPhone/ui/settings/sections/FullScreenSetting.h"

#include "VeltranaPhone/platform/PreferencesStore.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>

#include <algorithm>

namespace veltrana {

namespace {

constexpr int handheldLongSide = 1280;
constexpr int handheldShortSide = 800;

bool isHandheldSized(QSize screen)
{
    // A default QSize is -1 by -1 and would pass the upper limits below, so a missing screen has
    // to be ruled out first.
    if (screen.isEmpty())
        return false;
    // Comparing long and short sides makes rotation irrelevant: 800 by 1280 passes like 1280 by
    // 800, while 1280 by 1024 fails on its short side.
    return std::max(screen.width(), screen.height()) <= handheldLongSide
        && std::min(screen.width(), screen.height()) <= handheldShortSide;
}

bool isGameModeSession(const DisplayEnvironment &environment)
{
    if (environment.gamescopeDisplay || environment.steamDeck)
        return true;
    // The variable is a colon-separated list, so whole entries are compared: "KDE:Gamescope"
    // matches, "gamescope-session" does not.
    const QStringList desktops = environment.currentDesktop.split(u':', Qt::SkipEmptyParts);
    return std::any_of(desktops.cbegin(), desktops.cend(), [](const QString &desktop) {
        return desktop.trimmed().compare(QLatin1String("gamescope"), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

DisplayEnvironment DisplayEnvironment::current()
{
    DisplayEnvironment environment;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        environment.primaryScreen = screen->size();
    environment.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    environment.gamescopeDisplay = !qEnvironmentVariableIsEmpty("GAMESCOPE_WAYLAND_DISPLAY");
    environment.steamDeck = qEnvironmentVariable("SteamDeck") == QLatin1String("1");
    return environment;
}

bool startsFullScreen(const DisplayEnvironment &environment, std::optional<bool> chosen)
{
    // A stored false also wins, keeping a handheld windowed if the user chose that.
    if (chosen)
        return *chosen;
    return isHandheldSized(environment.primaryScreen) || isGameModeSession(environment);
}

std::optional<bool> chosenFullScreen(const PreferencesStore &preferences)
{
    const std::optional<QByteArray> stored = preferences.bytes(fullScreenKey);
    if (!stored)
        return std::nullopt;
    // The brackets turn the bare stored value into a JSON array the parser accepts. "true" becomes
    // "[true]" and is read; "1", "true,false" or empty bytes fail the checks and count as no
    // choice.
    const QJsonDocument document = QJsonDocument::fromJson("[" + *stored + "]");
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isBool())
        return std::nullopt;
    return document.array().at(0).toBool();
}

FullScreenSetting::FullScreenSetting(std::shared_ptr<PreferencesStore> preferences,
                                     const DisplayEnvironment &environment, QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_fullScreen(startsFullScreen(environment, m_preferences ? chosenFullScreen(*m_preferences) : std::nullopt))
{
}

void FullScreenSetting::setFullScreen(bool on)
{
    // Written even when unchanged: the automatic start becomes the user's own choice.
    if (m_preferences)
        m_preferences->setBytes(fullScreenKey, on ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
    // Only the signal depends on a real change. Without a preferences store the new value lasts as
    // long as this object.
    if (m_fullScreen == on)
        return;
    m_fullScreen = on;
    emit fullScreenChanged();
}

} // namespace veltrana
