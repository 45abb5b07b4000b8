#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <string>

namespace veltrana::testing {

// LC_NUMERIC switched to German (a comma before the decimals) for the life of the object, as a
// user's environment switches it through the application's setlocale; the previous numeric
// locale comes back afterwards. The locale is built once per process into a private folder, so
// the machine needs only the locale sources. `isActive()` says whether the switch happened.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        static const QByteArray folder = build();
        if (folder.isEmpty())
            return;
        m_previous = std::setlocale(LC_NUMERIC, nullptr);
        m_previousPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", folder);
        m_active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~CommaDecimalLocale()
    {
        if (m_previous.empty())
            return;
        // The path first: with LOCPATH set, only that folder holds locales.
        if (m_previousPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", m_previousPath);
        std::setlocale(LC_NUMERIC, m_previous.c_str());
    }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    [[nodiscard]] bool isActive() const { return m_active; }

private:
    static QByteArray build()
    {
        static QTemporaryDir root;
        // The test binaries end without static destructors; the application object's end removes it.
        static const bool removedAtExit = (qAddPostRoutine([] { root.remove(); }), true);
        static_cast<void>(removedAtExit);
        if (!root.isValid())
            return {};
        QProcess localedef;
        // Warnings about the sources give a non-zero status although the locale is written.
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         root.filePath(QStringLiteral("de_DE.UTF-8"))});
        if (!localedef.waitForFinished(60000) || !QDir(root.filePath(QStringLiteral("de_DE.UTF-8"))).exists())
            return {};
        return QFile::encodeName(root.path());
    }

    std::string m_previous;
    QByteArray m_previousPath;
    bool m_active = false;
};

} // namespace veltrana::testing
