/*
 * Starts chromium with a pipe in each direction, opens one page in it and runs JavaScript there.
 * Requests go out on the caller's thread as NUL-ended JSON with a rising id; a reader thread
 * splits what comes back and files each reply under its id in m_answered, where the waiting caller
 * picks it up. Both threads touch that map and m_closed, under m_mutex. The constructor stores the
 * page's session, which evaluate needs to address the page, and the destructor ends the browser
 * before it stops the reader.
 */
#include "tests/e2e/loss/HeadlessBrowser.h"

#include "tests/support/TaskTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veltrana::e2e {

namespace {

QString findProgram(QString program)
{
    if (program.isEmpty())
        program = qEnvironmentVariable("VELTRANA_CHROMIUM");
    if (program.isEmpty())
        program = QStringLiteral("chromium");
    // A name with a slash is taken as a path and not looked up or checked here; a bare name is
    // searched for on PATH, which gives an empty string when nothing matches.
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        throw std::runtime_error("no " + program.toStdString() + " on PATH (scripts/install-deps installs chromium)");
    return found;
}

void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

HeadlessBrowser::HeadlessBrowser(QString program)
{
    const QString executable = findProgram(std::move(program));
    if (!m_profile.isValid())
        throw std::runtime_error("no temporary folder for the browser's profile");
    int commands[2], replies[2];
    // Close-on-exec keeps our own ends out of the child. If it inherited the write end of its
    // command pipe, it would never see end of file there.
    if (pipe2(commands, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(replies, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> arguments = {
        executable.toStdString(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + m_profile.path().toStdString(), "--remote-debugging-pipe",
        // Timers and encoders keep their pace though no one looks at the page.
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding", "--mute-audio",
        // Candidates with the address itself, as the client's own are: no mDNS name to resolve.
        "--disable-features=WebRtcHideLocalIpsWithMdns", "about:blank"};
    // Chromium refuses to start its sandbox as root.
    if (geteuid() == 0)
        arguments.insert(arguments.begin() + 1, "--no-sandbox");
    // argv points into the strings of `arguments`, so that vector must not change from here until
    // the spawn is done.
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::string log = logPath().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, 3 becomes the end it reads commands from and 4 the end it writes replies to,
    // as --remote-debugging-pipe expects.
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the open above, so stderr joins stdout in the log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(replies[1]);
    // The child's two ends are closed on our side by now; with replies[1] still open here, the
    // reader would get no end of file when the browser goes.
    m_commands = commands[1];
    m_replies = replies[0];
    // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
    if (spawned != 0) {
        m_pid = -1;
        closeQuietly(m_commands);
        closeQuietly(m_replies);
        throw std::runtime_error("chromium did not start: " + std::string(strerror(spawned)));
    }
    // Must run before the first call below, which waits for a reply that this thread files.
    m_reader = std::thread([this] { readReplies(); });

    // No session yet, so this goes to the browser as a whole. The wait also covers the browser's
    // own start.
    const QJsonObject target = call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}}, {}, std::chrono::seconds(30));
    const QString targetId = target.value("result").toObject().value("targetId").toString();
    // With flatten, messages for the page use the same pipe and carry a top-level sessionId, which
    // call() adds.
    const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"), {{"targetId", targetId}, {"flatten", true}}, {},
                                      std::chrono::seconds(10));
    m_session = attached.value("result").toObject().value("sessionId").toString();
    if (m_session.isEmpty())
        throw std::runtime_error("no page to attach to: " + QJsonDocument(attached).toJson().toStdString());
}

HeadlessBrowser::~HeadlessBrowser()
{
    if (m_pid > 0) {
        // Asked first, so it leaves its profile whole; killed if it has not gone in two seconds.
        const std::string close = R"({"id":999999,"method":"Browser.close"})";
        // The extra byte is the string's own NUL, which ends the message.
        [[maybe_unused]] const auto written = ::write(m_commands, close.c_str(), close.size() + 1);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 40 && !gone; ++i) {
            gone = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!gone) {
            ::kill(m_pid, SIGKILL);
            // Waits without a limit, since SIGKILL cannot be ignored, and reaps the child so no
            // zombie stays behind.
            waitpid(m_pid, &status, 0);
        }
    }
    closeQuietly(m_commands);
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    if (m_reader.joinable())
        m_reader.join();
    // Closed after the join, because the reader polls this descriptor until it returns.
    closeQuietly(m_replies);
}

// The log lies in the temporary profile folder, which is removed with this object: read it before
// then.
QString HeadlessBrowser::logPath() const { return m_profile.filePath(QStringLiteral("chromium.log")); }

void HeadlessBrowser::readReplies()
{
    // Holds the start of a message whose end has not arrived yet, from one read to the next.
    std::string pending;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
        }
        pollfd poller{m_replies, POLLIN, 0};
        // The 100 ms limit brings the loop back to the m_closed check even when the browser is
        // silent.
        if (poll(&poller, 1, 100) <= 0)
            continue;
        const ssize_t read = ::read(m_replies, buffer.data(), buffer.size());
        if (read <= 0)
            return; // the browser is gone
        pending.append(buffer.data(), std::size_t(read));
        // One read may hold several messages or part of one: "A", NUL, "B", NUL, "C" gives A and
        // B, and C stays in pending.
        for (std::size_t end; (end = pending.find('\0')) != std::string::npos;) {
            const QJsonObject message = QJsonDocument::fromJson(QByteArray(pending.data(), qsizetype(end))).object();
            pending.erase(0, end + 1);
            // Events carry no id; nothing here waits for one.
            if (message.contains("id")) {
                std::lock_guard lock(m_mutex);
                m_answered[message.value("id").toInt()] = message;
            }
        }
    }
}

QJsonObject HeadlessBrowser::call(const QString &method, const QJsonObject &params, const QString &session,
                                  std::chrono::milliseconds timeout)
{
    // Ids start at 1. Neither the counter nor the write below takes a lock, so calls belong on one
    // thread.
    const int id = ++m_nextId;
    QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
    if (!session.isEmpty())
        message.insert("sessionId", session);
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    // A pipe may take part of the message: of 100 bytes, 60 may go first and 40 on the next pass.
    // An interrupted write returns -1, counts as 0 and is tried again.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t done = ::write(m_commands, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("the browser's pipe is closed");
        written += std::max<ssize_t>(done, 0);
    }
    QJsonObject reply;
    // The lambda is tried again and again while events are processed. It takes its reply out of
    // the map, so a late reply to a timed-out call stays under its old id and cannot be mistaken
    // for another's.
    const bool answered = veltrana::testing::processEventsUntil(
        [&] {
            std::lock_guard lock(m_mutex);
            const auto found = m_answered.find(id);
            if (found == m_answered.end())
                return false;
            reply = found->second;
            m_answered.erase(found);
            return true;
        },
        timeout);
    if (!answered)
        throw std::runtime_error("the browser did not answer " + method.toStdString() + " in time");
    // Covers requests the browser rejects. An exception in the page comes back as an ordinary
    // result, which evaluate checks itself.
    if (reply.contains("error"))
        throw std::runtime_error(method.toStdString() + ": " + QJsonDocument(reply.value("error").toObject()).toJson().toStdString());
    return reply;
}

QJsonValue HeadlessBrowser::evaluate(const QString &expression, std::chrono::milliseconds timeout)
{
    // returnByValue asks for the value as JSON instead of a handle to an object in the page.
    const QJsonObject reply = call(QStringLiteral("Runtime.evaluate"),
                                   {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, m_session, timeout);
    const QJsonObject result = reply.value("result").toObject();
    if (result.contains("exceptionDetails")) {
        const QJsonObject details = result.value("exceptionDetails").toObject();
        const QString text = details.value("exception").toObject().value("description").toString();
        // A thrown Error has a description with its message and stack; a thrown plain value may
        // have none, and then the general text is used.
        throw std::runtime_error("the page threw: " + (text.isEmpty() ? details.value("text").toString() : text).toStdString());
    }
    // The outer result is the protocol's, the inner one the evaluated object. An expression that
    // yields undefined has no value, so an Undefined QJsonValue is returned.
    return result.value("result").toObject().value("value");
}

} // namespace veltrana::e2e
