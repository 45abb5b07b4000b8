#pragma once

#include "VeltranaPhone/ui/settings/selection/InPlaceRows.h"

#include <QtQml/qqmlregistration.h>

#include <optional>

namespace veltrana {

// One row of a server page.
struct ServerChoiceRow
{
    QString key;
    QString title;
    QString identifier;
    bool selected = false;

    bool operator==(const ServerChoiceRow &) const = default;
};

// The rows of a server page that lead on or choose: regions, countries, cities. Each has a key
// (what is chosen or opened), the text shown, its identifier and whether it is the one in use.
class ServerChoiceListModel : public InPlaceRowsModel<ServerChoiceRow>
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Filled by the server location picker")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The row a controller starts on: the selected one, else the first; -1 for an empty list.
    Q_PROPERTY(int focusRow READ focusRow NOTIFY focusRowChanged)

public:
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole, IdentifierRole, SelectedRole };


    using Row = ServerChoiceRow;

    explicit ServerChoiceListModel(QObject *parent = nullptr);

    // Applied row by row.
    void setRows(const QList<Row> &rows);
    // The focus value when it names no row (a stored choice no longer listed): no row starts
    // focused then.
    void setFocusKey(const std::optional<QString> &key);

    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] int focusRow() const;
    Q_INVOKABLE [[nodiscard]] QString keyAt(int row) const;

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void focusRowChanged();

private:
    std::optional<QString> m_focusKey;
    bool m_hasFocusKey = false;
};

} // namespace veltrana
