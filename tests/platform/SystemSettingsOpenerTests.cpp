#include "VeltranaPhone/platform/SystemSettingsOpener.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

// A PATH holding `installed` under /usr/bin, and the programs started with their arguments.
struct FakeMachine
{
    QSet<QString> installed;
    bool starts = true;
    QList<SystemSettingsCommand> started;

    DesktopSystemSettingsOpener opener(const QString &desktop)
    {
        return DesktopSystemSettingsOpener(
            desktop,
            [this](const QString &name) {
                return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
            },
            [this](const QString &path, const QStringList &arguments) {
                started.append({path, arguments});
                return starts;
            });
    }
};

// "Open Settings" opens the running desktop's sound settings, else a mixer that runs on any
// desktop, else nothing: the button is then not shown.
TEST(DesktopSystemSettingsOpener, OpensTheDesktopsSoundSettingsFromAFixedList)
{
    const struct
    {
        const char *desktop;
        QSet<QString> installed;
        std::optional<SystemSettingsCommand> opened;
    } cases[] = {
        {"GNOME", {"gnome-control-center", "pavucontrol"},
         SystemSettingsCommand{"/usr/bin/gnome-control-center", {"sound"}}},
        {"ubuntu:GNOME", {"gnome-control-center"}, SystemSettingsCommand{"/usr/bin/gnome-control-center", {"sound"}}},
        {"KDE", {"systemsettings", "gnome-control-center"},
         SystemSettingsCommand{"/usr/bin/systemsettings", {"kcm_pulseaudio"}}},
        {"X-Cinnamon", {"cinnamon-settings"}, SystemSettingsCommand{"/usr/bin/cinnamon-settings", {"sound"}}},
        {"MATE", {"mate-volume-control"}, SystemSettingsCommand{"/usr/bin/mate-volume-control", {}}},
        // Another desktop's control centre refuses to run here; the mixers run anywhere.
        {"XFCE", {"gnome-control-center", "pavucontrol"}, SystemSettingsCommand{"/usr/bin/pavucontrol", {"--tab=4"}}},
        {"", {"pavucontrol-qt"}, SystemSettingsCommand{"/usr/bin/pavucontrol-qt", {}}},
        {"GNOME", {"pavucontrol"}, SystemSettingsCommand{"/usr/bin/pavucontrol", {"--tab=4"}}},
        {"GNOME", {}, std::nullopt},
        {"KDE", {"gnome-control-center"}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktop);
        FakeMachine machine{c.installed};
        DesktopSystemSettingsOpener opener = machine.opener(QString::fromLatin1(c.desktop));
        EXPECT_EQ(opener.command(), c.opened);
        EXPECT_EQ(opener.canOpen(), c.opened.has_value());
        EXPECT_EQ(opener.open(), c.opened.has_value());
        if (c.opened)
            EXPECT_EQ(machine.started, QList<SystemSettingsCommand>{*c.opened});
        else
            EXPECT_TRUE(machine.started.isEmpty()) << "something was started where nothing is offered";
    }
}

// Only a program found as an absolute path is started, and a start that fails is reported.
TEST(DesktopSystemSettingsOpener, StartsOnlyAnAbsolutePathAndReportsAFailedStart)
{
    QList<SystemSettingsCommand> started;
    DesktopSystemSettingsOpener relative(
        QStringLiteral("GNOME"), [](const QString &name) { return name; },
        [&started](const QString &path, const QStringList &arguments) {
            started.append({path, arguments});
            return true;
        });
    EXPECT_FALSE(relative.canOpen());
    EXPECT_FALSE(relative.open());
    EXPECT_TRUE(started.isEmpty());

    FakeMachine machine{{QStringLiteral("pavucontrol")}};
    machine.starts = false;
    DesktopSystemSettingsOpener failing = machine.opener(QStringLiteral("GNOME"));
    EXPECT_TRUE(failing.canOpen());
    EXPECT_FALSE(failing.open());
    EXPECT_EQ(machine.started.size(), 1);
}

} // namespace
