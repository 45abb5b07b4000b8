#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// The desktop's own settings page where a missing or refused microphone is put right: its sound
// settings (a desktop grants recording by having an input device there). Main thread.
class SystemSettingsOpener
{
public:
    virtual ~SystemSettingsOpener();

    // Whether this desktop has such a page to open; asked afresh each time, so a settings program
    // installed meanwhile counts.
    [[nodiscard]] virtual bool canOpen() const = 0;
    // Opens it; false when there is none or it did not start.
    virtual bool open() = 0;

    // This machine's: DesktopSystemSettingsOpener over the session's desktop and PATH.
    [[nodiscard]] static std::shared_ptr<SystemSettingsOpener> desktop();
};

// One settings program and its fixed arguments.
struct SystemSettingsCommand
{
    QString program;
    QStringList arguments;

    bool operator==(const SystemSettingsCommand &) const = default;
};

// The desktops' sound settings programs, from a fixed list: those of the running desktop first
// (XDG_CURRENT_DESKTOP only orders the list), then the mixers that run on any desktop. The first
// one found on PATH is started with its fixed arguments, as its absolute path; no part of a
// command comes from outside the list. Inside a sandbox the host's programs are out of reach and
// the desktop portal has no settings page to open, so nothing is found there.
class DesktopSystemSettingsOpener final : public SystemSettingsOpener
{
public:
    // A program's absolute path on PATH, or empty.
    using FindProgram = std::function<QString(const QString &name)>;
    // Starts a program with its arguments, detached; false when it did not start.
    using StartDetached = std::function<bool(const QString &path, const QStringList &arguments)>;

    DesktopSystemSettingsOpener(QString currentDesktop, FindProgram find, StartDetached start);

    // The candidates for `currentDesktop` (a colon-separated list of names), best first.
    [[nodiscard]] static QList<SystemSettingsCommand> candidates(const QString &currentDesktop);
    // The first candidate found, its program as an absolute path.
    [[nodiscard]] std::optional<SystemSettingsCommand> command() const;

    [[nodiscard]] bool canOpen() const override;
    bool open() override;

private:
    QString m_currentDesktop;
    FindProgram m_find;
    StartDetached m_start;
};

// A settings page a test offers or withholds, counting the times it was opened.
class FakeSystemSettingsOpener final : public SystemSettingsOpener
{
public:
    [[nodiscard]] bool canOpen() const override { return available; }
    bool open() override
    {
        ++opens;
        return available;
    }

    bool available = true;
    int opens = 0;
};

} // namespace veltrana
