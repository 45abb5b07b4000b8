#pragma once

#include "VeltranaPhone/ui/settings/selection/SettingOption.h"

#include "VeltranaPhone/ui/settings/selection/InPlaceRows.h"

#include <QtQml/qqmlregistration.h>

namespace veltrana {

// One option as the page lists it, its value type-erased.
struct SettingOptionRow
{
    QVariant value;
    QString title;
    QString displayText;
    QString icon;
    QString identifier;
    QString groupKey;
    QString groupTitle;
    std::optional<SettingUnavailability> unavailability;

    bool operator==(const SettingOptionRow &) const = default;
};

// The options of one selection page, group after group, one row per option; groups without
// options leave no row and so no header. Rows keep their values type-erased (see
// settingValueToVariant). Changes are applied row by row.
class SettingOptionsModel : public InPlaceRowsModel<SettingOptionRow>
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Options belong to a SettingSelection")

public:
    enum Role {
        ValueRole = Qt::UserRole + 1,
        TitleRole,
        DisplayTextRole, // title with its badge
        IconRole,
        IdentifierRole, // the whole identifier: row stem + ".option." + suffix
        GroupKeyRole, // the title, or "__default" for the untitled group
        GroupTitleRole, // empty for the untitled group
        AvailableRole,
        ReasonRole,
        RecoveryActionTitleRole,
        SelectedRole,
    };


    using Row = SettingOptionRow;

    explicit SettingOptionsModel(QObject *parent = nullptr);

    template <typename Value>
    [[nodiscard]] static QList<Row> rowsOf(const QString &identifierStem, const QList<SettingOptionGroup<Value>> &groups)
    {
        QList<Row> rows;
        for (const SettingOptionGroup<Value> &group : groups) {
            for (const SettingOption<Value> &option : group.options) {
                Row row;
                row.value = settingValueToVariant(option.value);
                row.title = option.title;
                row.displayText = settingOptionDisplayText(option.title, option.badge);
                row.icon = option.icon.value_or(QString());
                row.identifier = identifierStem + QStringLiteral(".option.")
                    + option.accessibilityIdentifier.value_or(settingValueDescription(option.value));
                row.groupKey = group.title.value_or(QStringLiteral("__default"));
                row.groupTitle = group.title.value_or(QString());
                row.unavailability = option.unavailability;
                rows.append(row);
            }
        }
        return rows;
    }

    void setRows(const QList<Row> &rows);
    void setCurrentValue(const QVariant &value);

    // The first row holding the value, in group order; -1 when none does.
    [[nodiscard]] int firstRowOf(const QVariant &value) const;

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    QVariant m_currentValue;
};

} // namespace veltrana
