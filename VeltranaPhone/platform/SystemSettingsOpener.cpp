/*
 * Opens the running desktop's sound settings by turning its name into an ordered list of known
 * commands and starting the first one that is installed. candidates() builds the list from two
 * fixed tables, command() walks it with the injected finder, and canOpen() and open() both rest on
 * command(). Nothing is cached between calls, so each call searches again. The finder and starter
 * are passed in; desktop() supplies the real ones.
 */
#include "VeltranaPhone/platform/SystemSettingsOpener.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace veltrana {

namespace {

struct DesktopSettings
{
    QStringList desktops; // names in XDG_CURRENT_DESKTOP, compared without case
    SystemSettingsCommand command;
};

// Each desktop's sound settings; the control centres refuse to run on another desktop.
const QList<DesktopSettings> &desktopSettings()
{
    static const QList<DesktopSettings> settings{
        {{QStringLiteral("GNOME"), QStringLiteral("Unity"), QStringLiteral("Budgie")},
         {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}}},
        {{QStringLiteral("KDE")}, {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}}},
        {{QStringLiteral("X-Cinnamon")}, {QStringLiteral("cinnamon-settings"), {QStringLiteral("sound")}}},
        {{QStringLiteral("MATE")}, {QStringLiteral("mate-volume-control"), {}}},
    };
    return settings;
}

// The sound server's own mixers, at home on any desktop: pavucontrol opens on its input devices.
const QList<SystemSettingsCommand> &anyDesktopSettings()
{
    static const QList<SystemSettingsCommand> mixers{
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
        {QStringLiteral("pavucontrol-qt"), {}},
    };
    return mixers;
}

} // namespace

SystemSettingsOpener::~SystemSettingsOpener() = default;

std::shared_ptr<SystemSettingsOpener> SystemSettingsOpener::desktop()
{
    return std::make_shared<DesktopSystemSettingsOpener>(
        qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
        [](const QString &name) { return QStandardPaths::findExecutable(name); },
        [](const QString &path, const QStringList &arguments) { return QProcess::startDetached(path, arguments); });
}

DesktopSystemSettingsOpener::DesktopSystemSettingsOpener(QString currentDesktop, FindProgram find, StartDetached start)
    : m_currentDesktop(std::move(currentDesktop)), m_find(std::move(find)), m_start(std::move(start))
{
}

QList<SystemSettingsCommand> DesktopSystemSettingsOpener::candidates(const QString &currentDesktop)
{
    QList<SystemSettingsCommand> commands;
    // The session's order of names decides the order of commands, and names without an entry add
    // nothing: "ubuntu:GNOME" gives gnome-control-center, then the two mixers. "Unity:GNOME"
    // matches the same entry twice, and the contains() check keeps its command from being listed
    // twice.
    for (const QString &name : currentDesktop.split(u':', Qt::SkipEmptyParts))
        for (const DesktopSettings &settings : desktopSettings())
            if (settings.desktops.contains(name.trimmed(), Qt::CaseInsensitive) && !commands.contains(settings.command))
                commands.append(settings.command);
    commands += anyDesktopSettings();
    return commands;
}

std::optional<SystemSettingsCommand> DesktopSystemSettingsOpener::command() const
{
    for (SystemSettingsCommand candidate : candidates(m_currentDesktop)) {
        const QString path = m_find(candidate.program);
        // An empty or relative result moves on to the next candidate, so m_start is handed an
        // absolute path and no second lookup by name takes place.
        if (path.isEmpty() || !QDir::isAbsolutePath(path))
            continue;
        candidate.program = path;
        return candidate;
    }
    return std::nullopt;
}

bool DesktopSystemSettingsOpener::canOpen() const
{
    return command().has_value();
}

bool DesktopSystemSettingsOpener::open()
{
    // The search runs again here, so a program that went away after canOpen() yields false, and
    // the short circuit keeps m_start from being called without a command.
    const std::optional<SystemSettingsCommand> found = command();
    return found && m_start(found->program, found->arguments);
}

} // namespace veltrana
