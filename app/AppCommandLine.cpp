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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace veltrana {

namespace {

// The conventional exit status of a command line that could not be used.
constexpr int usageError = 2;

// One line, written whole and flushed, so that it can be said from the render thread too.
void sayAfter(const char *what, const QElapsedTimer &sinceStart)
{
    std::printf("first frame of the %s after %lld ms\n", what, static_cast<long long>(sinceStart.elapsed()));
    std::fflush(stdout);
}

// Whether a box art has its picture somewhere visible under `item`. Along the visual tree: the
// cards of a grid or row are no QObject children of it.
bool showsBoxArt(const QQuickItem &item)
{
    if (!item.isVisible())
        return false;
    if (item.objectName() == QLatin1String("gameBoxArtImage") && item.property("hasImage").toBool())
        return true;
    const QList<QQuickItem *> children = item.childItems();
    return std::any_of(children.begin(), children.end(), [](const QQuickItem *child) { return showsBoxArt(*child); });
}

// Whether the screen the shot waits for is whole: the sign-in screen once its providers are listed
// (or their discovery failed), the focus then landing on the first one or on the retry; the main
// tabs once the first box art is on screen; any other at once.
bool screenIsWhole(const QString &screen, const QQuickWindow &window)
{
    if (screen == QLatin1String("signIn")) {
        const QQuickItem *focus = window.activeFocusItem();
        const QString name = focus ? focus->objectName() : QString();
        return name.startsWith(QLatin1String("provider.")) || name == QLatin1String("retryDiscovery");
    }
    if (screen == QLatin1String("mainTabs"))
        return showsBoxArt(*window.contentItem());
    return true;
}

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
    if (!window)
        return;
    // The window's own first frame, whichever screen it shows, for the start-up benchmark. Said
    // where the frame is swapped, on the render thread where there is one: a queued line would
    // wait for the main thread, which goes on to make the window's content after this frame.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&sinceStart] { sayAfter("window", sinceStart); },
                     Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    // Asked at each change of screen, of focus and after each frame, until the wanted screen is
    // whole: no poll, which would add its period to the figure.
    auto taken = std::make_shared<bool>(false);
    const auto capture = [window, shot = *wanted, &root, &sinceStart, taken] {
        if (*taken || root.screenName() != shot.screen || !screenIsWhole(shot.screen, *window))
            return;
        *taken = true;
        // After the next frame, so the grab holds the screen and not the one before it. Said at
        // the swap as the window's first frame is, and before the grab: reading the picture back
        // and writing it as PNG takes longer than the frame did, and a benchmark timing the line
        // from outside would count it.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&sinceStart] { sayAfter("screen", sinceStart); },
                         Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path = shot.path] {
            const bool saved = window->grabWindow().save(path);
            QCoreApplication::exit(saved ? EXIT_SUCCESS : EXIT_FAILURE);
        }, Qt::SingleShotConnection);
        window->update();
    };
    QObject::connect(&root, &ShellRoot::screenChanged, window, capture);
    QObject::connect(window, &QQuickWindow::activeFocusItemChanged, window, capture);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, capture);
    QTimer::singleShot(0, window, capture);
}

} // namespace veltrana
