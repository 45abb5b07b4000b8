#pragma once

#include "VeltranaPhone/ui/stream/overlay/FileShare.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace veltrana {

// The settings section of the stream health logs: the kept logs, newest first, read afresh each
// time the section shows, with the newest one and the earlier ones offered for sharing.
class StreamHealthLogSection : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasLogs READ hasLogs NOTIFY filesChanged)
    Q_PROPERTY(bool hasEarlierLogs READ hasEarlierLogs NOTIFY filesChanged)
    Q_PROPERTY(QString latestText READ latestText NOTIFY filesChanged)
    // The section's fixed texts in the app's language.
    Q_PROPERTY(QString titleText READ titleText CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString shareLatestText READ shareLatestText CONSTANT)
    Q_PROPERTY(QString shareEarlierText READ shareEarlierText CONSTANT)
    Q_PROPERTY(QString footerText READ footerText CONSTANT)

public:
    enum Role { URLRole = Qt::UserRole + 1, LabelRole };
    using FileLister = std::function<QList<QUrl>()>;

    // Default: the shared health logger's files and the desktop's folder share.
    explicit StreamHealthLogSection(QObject *parent = nullptr);
    StreamHealthLogSection(FileLister lister, std::shared_ptr<FileShare> share, QObject *parent = nullptr);

    // The file's modification time in the user's locale (the date abbreviated, the time short),
    // or its name when that cannot be read.
    [[nodiscard]] static QString logLabel(const QUrl &file);
    [[nodiscard]] static QString abbreviatedDateFormat(const QLocale &locale);

    [[nodiscard]] const QList<QUrl> &files() const { return m_files; }
    [[nodiscard]] bool hasLogs() const { return !m_files.isEmpty(); }
    [[nodiscard]] bool hasEarlierLogs() const { return m_files.size() > 1; }
    // "Latest: " and the newest log's label; empty without logs.
    [[nodiscard]] QString latestText() const;
    [[nodiscard]] static QString titleText();
    [[nodiscard]] static QString emptyText();
    [[nodiscard]] static QString shareLatestText();
    [[nodiscard]] static QString shareEarlierText();
    [[nodiscard]] static QString footerText();

    Q_INVOKABLE void reloadFiles();
    Q_INVOKABLE void shareLatest();
    // Row 0 is the newest log; the menu of earlier logs offers rows from 1.
    Q_INVOKABLE void shareAt(int row);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void filesChanged();

private:
    FileLister m_lister;
    std::shared_ptr<FileShare> m_share;
    QList<QUrl> m_files;
    QStringList m_labels;
};

} // namespace veltrana
