#include "AppCommandLine.h"

#include "AppComposition.h"

#include "VeltranaPhone/ui/shell/ShellRoot.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace veltrana {

namespace {

// The conventional exit status of a command line that could not be used.
constexpr int usageError = 2;

} // namespace

AppCommandLine::AppCommandLine() : m_help(m_parser.addHelpOption()), m_version(m_parser.addVersionOption())
{
    m_parser.setApplicationDescription(QStringLiteral("Plays games streamed from the cloud."));
    m_parser.addOptions({m_screenshotScreen, m_screenshotPath});
}

std::optional<QString> AppCommandLine::check(const QStringList &arguments)
{
    if (!m_parser.parse(arguments))
        return m_parser.errorText();
    if (m_parser.isSet(m_help) || m_parser.isSet(QStringLiteral("help-all")) || m_parser.isSet(m_version))
        return std::nullopt;
    if (!m_parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument '%1'.").arg(m_parser.positionalArguments().first());
    if (m_parser.isSet(m_screenshotScreen) != m_parser.isSet(m_screenshotPath))
        return QStringLiteral("--screenshot-on and --screenshot go together.");
    return std::nullopt;
}

void AppCommandLine::process(const QCoreApplication &app)
{
    if (const std::optional<QString> error = check(app.arguments())) {
        const QByteArray name = QCoreApplication::applicationFilePath().section(u'/', -1).toLocal8Bit();
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.constData(),
                     qPrintable(*error), name.constData());
        std::exit(usageError);
    }
    // --help-all also lists the toolkit's own options, which only the parser's processing prints.
    if (m_parser.isSet(m_help) || m_parser.isSet(QStringLiteral("help-all")))
        m_parser.process(app);
    // Qt's own version line would name the application after its settings folder.
    if (m_parser.isSet(m_version)) {
        std::printf("%s %s\n", qPrintable(QGuiApplication::applicationDisplayName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::exit(EXIT_SUCCESS);
    }
}

std::optional<AppCommandLine::Screenshot> AppCommandLine::screenshot() const
{
    if (!m_parser.isSet(m_screenshotScreen) || !m_parser.isSet(m_screenshotPath))
        return std::nullopt;
    return Screenshot{m_parser.value(m_screenshotScreen), m_parser.value(m_screenshotPath)};
}

void AppCommandLine::install(AppComposition &composition, const QElapsedTimer &sinceStart) const
{
    const std::optional<Screenshot> wanted = screenshot();
    if (!wanted)
        return;
    QQmlApplicationEngine &engine = composition.engine();
    QQuickWindow *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ShellRoot &root = composition.root();
    // Asked at each change of screen and, on the wanted screen, again until it is whole.
    auto capture = std::make_shared<std::function<void()>>();
    *capture = [window, shot = *wanted, &root, &sinceStart, again = std::weak_ptr(capture)] {
        if (!window || root.screenName() != shot.screen)
            return;
        // The sign-in screen is whole once its providers are listed (or their discovery failed):
        // the focus then lands on the first one or on the retry.
        if (shot.screen == QLatin1String("signIn")) {
            const QQuickItem *focus = window->activeFocusItem();
            const QString name = focus ? focus->objectName() : QString();
            if (!name.startsWith(QLatin1String("provider.")) && name != QLatin1String("retryDiscovery")) {
                if (const auto self = again.lock())
                    QTimer::singleShot(50, window, [self] { (*self)(); });
                return;
            }
        }
        // After the next frame, so the grab holds the screen and not the one before it.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path = shot.path, &sinceStart] {
            const qint64 elapsed = sinceStart.elapsed();
            const bool saved = window->grabWindow().save(path);
            std::printf("first frame of the screen after %lld ms\n", static_cast<long long>(elapsed));
            std::fflush(stdout);
            QCoreApplication::exit(saved ? EXIT_SUCCESS : EXIT_FAILURE);
        }, Qt::SingleShotConnection);
        window->update();
    };
    QObject::connect(&root, &ShellRoot::screenChanged, &root, [capture] { (*capture)(); });
    QTimer::singleShot(0, &root, [capture] { (*capture)(); });
}

} // namespace veltrana
