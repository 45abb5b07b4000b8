/*
 * Lists the stream health logs with a readable label each and hands a chosen one to the share
 * object. The list stays empty until reloadFiles asks the lister for the files. Files and labels
 * are two parallel lists that are replaced together, so one row number serves both. No sorting
 * happens here: row 0 counts as the latest because the lister is expected to return the newest
 * first.
 */
#include "VeltranaPhone/ui/stream/overlay/StreamHealthLogSection.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/media/StreamHealthLogger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace veltrana {

StreamHealthLogSection::StreamHealthLogSection(QObject *parent)
    : StreamHealthLogSection([] { return StreamHealthLogger::shared().logFileURLs(); },
                             std::make_shared<DesktopFolderShare>(), parent)
{
}

StreamHealthLogSection::StreamHealthLogSection(FileLister lister, std::shared_ptr<FileShare> share,
                                               QObject *parent)
    : QAbstractListModel(parent), m_lister(std::move(lister)), m_share(std::move(share))
{
}

QString StreamHealthLogSection::abbreviatedDateFormat(const QLocale &locale)
{
    // Qt has no abbreviated date style: the locale's long one, without its weekday and with the
    // month's short name ("Mar 1, 2026", "1 mars 2026"), keeps the locale's order and words.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Only a run of four d's is the weekday, so the day of the month stays. "dddd, MMMM d, yyyy"
    // becomes "MMMM d, yyyy" here and "MMM d, yyyy" at the end.
    format.remove(QRegularExpression(QStringLiteral("\\s*d{4}[,\u060C]?\\s*")));
    // Where the weekday comes last, its removal leaves a comma behind: "yyyy MMMM d, dddd" has
    // become "yyyy MMMM d," by now.
    format.remove(QRegularExpression(QStringLiteral("[,\u060C]\\s*$")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString StreamHealthLogSection::logLabel(const QUrl &file)
{
    const QFileInfo info(file.toLocalFile());
    // A URL that is not a local file gives an empty path, which does not exist, so it too ends up
    // labelled with its file name.
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    if (!modified.isValid())
        return file.fileName();
    const QLocale locale;
    return locale.toString(modified.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ')
        + locale.toString(modified.time(), QLocale::ShortFormat);
}

QString StreamHealthLogSection::latestText() const
{
    return m_labels.isEmpty()
        ? QString()
        : formatPrintf(localizedString(QStringLiteral("stream_health_log_latest")), {m_labels.first()});
}

QString StreamHealthLogSection::titleText()
{
    return localizedString(QStringLiteral("stream_health_log"));
}

QString StreamHealthLogSection::emptyText()
{
    return localizedString(QStringLiteral("stream_health_log_empty"));
}

QString StreamHealthLogSection::shareLatestText()
{
    return localizedString(QStringLiteral("share_latest_stream_log"));
}

QString StreamHealthLogSection::shareEarlierText()
{
    return localizedString(QStringLiteral("share_earlier_stream_log"));
}

QString StreamHealthLogSection::footerText()
{
    return localizedString(QStringLiteral("stream_health_log_description"));
}

void StreamHealthLogSection::reloadFiles()
{
    const QList<QUrl> files = m_lister();
    QStringList labels;
    for (const QUrl &file : files)
        labels << logLabel(file);
    // Labels are compared as well as files, because a log that was written to again keeps its URL
    // but gets a new time. An unchanged list returns early, so views keep their state.
    if (files == m_files && labels == m_labels)
        return;
    beginResetModel();
    m_files = files;
    m_labels = labels;
    endResetModel();
    Q_EMIT filesChanged();
}

void StreamHealthLogSection::shareLatest()
{
    shareAt(0);
}

void StreamHealthLogSection::shareAt(int row)
{
    // A row from a menu may be outdated after a reload, so it is checked here. This also makes
    // shareLatest do nothing when there are no logs.
    if (row < 0 || row >= m_files.size() || !m_share)
        return;
    m_share->share(m_files[row]);
}

int StreamHealthLogSection::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant StreamHealthLogSection::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case URLRole:
        return m_files[index.row()];
    case Qt::DisplayRole:
    case LabelRole:
        return m_labels[index.row()];
    default:
        return {};
    }
}

QHash<int, QByteArray> StreamHealthLogSection::roleNames() const
{
    return {{URLRole, "url"}, {LabelRole, "label"}};
}

} // namespace veltrana
