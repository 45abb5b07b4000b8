#pragma once

#include "VeltranaPhone/ui/settings/selection/SettingOptionsModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace veltrana {

// One setting that picks a value out of grouped options: what its row shows (title, optional
// description, the current choice's text) and what its selection page does (check mark on the
// current value, locked options that explain themselves instead of being chosen, an optional
// recovery action). The value lives in the caller's storage and is reached through a read and a
// write function; the caller calls refresh() when that storage changes.
//
//   auto *codec = new SettingSelection(QStringLiteral("settings.stream-quality.codec"), this);
//   codec->setTitle(localizedString(QStringLiteral("codec")));
//   codec->bind<VideoCodec>([vm] { return vm->streamSettings().codec; },
//                           [vm](VideoCodec c) { auto s = vm->streamSettings(); s.codec = c; vm->setStreamSettings(s); });
//   codec->setGroups<VideoCodec>({{std::nullopt, {{VideoCodec::automatic, localizedString("automatic")}, ...}}});
//   connect(vm, &GamesViewModel::streamSettingsChanged, codec, &SettingSelection::refresh);
//
// QML shows it with SettingSelectionRow { selection: codec }, which opens SettingSelectionPage.
class SettingSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings sections")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)
    Q_PROPERTY(bool descriptionIsWarning READ descriptionIsWarning NOTIFY descriptionChanged)
    Q_PROPERTY(QString accessibilityIdentifier READ accessibilityIdentifier CONSTANT)
    Q_PROPERTY(QString valueText READ valueText NOTIFY valueTextChanged)
    Q_PROPERTY(QVariant currentValue READ currentValue NOTIFY currentValueChanged)
    Q_PROPERTY(int currentRow READ currentRow NOTIFY currentValueChanged)
    Q_PROPERTY(SettingOptionsModel *options READ options CONSTANT)
    // The page's alert for a locked option that was activated.
    Q_PROPERTY(bool alertVisible READ alertVisible NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    // Empty unless the locked option offers a way out and the setting has an action for it.
    Q_PROPERTY(QString alertRecoveryTitle READ alertRecoveryTitle NOTIFY alertChanged)

public:
    explicit SettingSelection(QString accessibilityIdentifier, QObject *parent = nullptr);

    template <typename Value>
    void bind(std::function<Value()> read, std::function<void(Value)> write)
    {
        m_read = [read] { return settingValueToVariant(read()); };
        m_write = [write](const QVariant &value) { write(settingValueFromVariant<Value>(value)); };
        refresh();
    }

    template <typename Value>
    void setGroups(const QList<SettingOptionGroup<Value>> &groups)
    {
        m_options.setRows(SettingOptionsModel::rowsOf(m_identifier, groups));
        refresh();
    }

    void setTitle(const QString &title);
    void setDescription(const std::optional<QString> &description, bool isWarning = false);
    void setRecoveryAction(std::function<void()> action) { m_recoveryAction = std::move(action); }
    // What the row shows for a stored value that no option holds (one the app chose by itself,
    // say); without it such a value shows nothing.
    void setUnlistedValueText(std::function<QString(const QVariant &)> text);

    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString description() const { return m_description.value_or(QString()); }
    [[nodiscard]] bool hasDescription() const { return m_description.has_value(); }
    [[nodiscard]] bool descriptionIsWarning() const { return m_descriptionIsWarning; }
    [[nodiscard]] QString accessibilityIdentifier() const { return m_identifier; }
    // The current choice's display text (first match in group order); when none matches, the
    // unlisted value's text, or nothing.
    [[nodiscard]] QString valueText() const;
    [[nodiscard]] QVariant currentValue() const { return m_currentValue; }
    [[nodiscard]] int currentRow() const { return m_options.firstRowOf(m_currentValue); }
    [[nodiscard]] SettingOptionsModel *options() { return &m_options; }

    [[nodiscard]] bool alertVisible() const { return m_alert.has_value(); }
    [[nodiscard]] QString alertTitle() const { return m_alert ? m_alert->title : QString(); }
    [[nodiscard]] QString alertMessage() const { return m_alert ? m_alert->unavailability.reason : QString(); }
    [[nodiscard]] QString alertRecoveryTitle() const;

    // An option's activation on the page. An available one is written (also when it is the
    // current value) and true is returned: the page closes. A locked one writes nothing, opens
    // the alert and returns false.
    Q_INVOKABLE bool activate(int row);
    // The alert's buttons: the recovery one runs the action; both close the alert.
    Q_INVOKABLE void runRecoveryAction();
    Q_INVOKABLE void dismissAlert();
    // A page starts without an alert each time it opens.
    Q_INVOKABLE void pageOpened() { dismissAlert(); }

public slots:
    // Reads the value again from the caller's storage.
    void refresh();

signals:
    void titleChanged();
    void descriptionChanged();
    void valueTextChanged();
    void currentValueChanged();
    void alertChanged();

private:
    struct Alert
    {
        QString title;
        SettingUnavailability unavailability;
    };

    QString m_identifier;
    QString m_title;
    std::optional<QString> m_description;
    bool m_descriptionIsWarning = false;
    std::function<QVariant()> m_read;
    std::function<void(const QVariant &)> m_write;
    std::function<void()> m_recoveryAction;
    std::function<QString(const QVariant &)> m_unlistedValueText;
    QVariant m_currentValue;
    QString m_valueText;
    std::optional<Alert> m_alert;
    SettingOptionsModel m_options;
};

} // namespace veltrana
