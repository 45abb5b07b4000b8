#pragma once

#include "VeltranaPhone/ui/stream/overlay/StatsFormats.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// The sections of the standard panel as one flat list: a title entry, then its rows. Refilled
// once a second; only entries whose text changed announce it, so QML redraws single rows.
class StatsRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the statistics overlay")

public:
    enum Role { KindRole = Qt::UserRole + 1, TextRole, ValueRole, WarningRole, FirstSectionRole };
    Q_ENUM(Role)
    enum Kind { SectionTitle, Row };
    Q_ENUM(Kind)

    using QAbstractListModel::QAbstractListModel;

    void setSections(const QList<StatsSection> &sections);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    struct Entry
    {
        Kind kind = Row;
        QString text;
        QString value;
        bool warning = false;
        bool firstSection = false;
        bool operator==(const Entry &) const = default;
    };
    QList<Entry> m_entries;
};

} // namespace veltrana
