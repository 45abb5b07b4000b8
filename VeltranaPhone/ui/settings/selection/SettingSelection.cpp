/*
 * Keeps a setting's shown text, check mark and alert in step with the caller's storage. refresh()
 * is where these meet: it reads the value, hands it to the options model and derives the text.
 * activate() writes and then refreshes, so the row shows what the storage returned, not what was
 * pressed.
 */
#include "VeltranaPhone/ui/settings/selection/SettingSelection.h"

namespace veltrana {

SettingSelection::SettingSelection(QString accessibilityIdentifier, QObject *parent)
    : QObject(parent)
    , m_identifier(std::move(accessibilityIdentifier))
{
}

void SettingSelection::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

void SettingSelection::setDescription(const std::optional<QString> &description, bool isWarning)
{
    if (m_description == description && m_descriptionIsWarning == isWarning)
        return;
    m_description = description;
    m_descriptionIsWarning = isWarning;
    emit descriptionChanged();
}

void SettingSelection::setUnlistedValueText(std::function<QString(const QVariant &)> text)
{
    m_unlistedValueText = std::move(text);
    refresh();
}

QString SettingSelection::valueText() const
{
    return m_valueText;
}

// Both parts are needed: a locked option's button title and an action to run.
QString SettingSelection::alertRecoveryTitle() const
{
    if (!m_alert || !m_recoveryAction)
        return {};
    return m_alert->unavailability.recoveryActionTitle.value_or(QString());
}

void SettingSelection::refresh()
{
    // Before bind() there is no reader, and the invalid value leaves the text empty.
    const QVariant value = m_read ? m_read() : QVariant();
    m_options.setCurrentValue(value);
    const int row = m_options.firstRowOf(value);
    QString text;
    if (row >= 0)
        text = m_options.rows().at(row).displayText;
    else if (m_unlistedValueText && value.isValid())
        text = m_unlistedValueText(value);
    const bool valueMoved = value != m_currentValue || value.isValid() != m_currentValue.isValid();
    // Stored before the signal, since currentValue and currentRow are read from it.
    m_currentValue = value;
    if (valueMoved)
        emit currentValueChanged();
    if (text != m_valueText) {
        m_valueText = text;
        emit valueTextChanged();
    }
}

bool SettingSelection::activate(int row)
{
    if (row < 0 || row >= m_options.rows().size())
        return false;
    const SettingOptionsModel::Row &option = m_options.rows().at(row);
    if (option.unavailability) {
        m_alert = Alert{option.displayText, *option.unavailability};
        emit alertChanged();
        return false;
    }
    // Copied because `option` refers into the model's rows, which the write may lead the caller to
    // replace.
    const QVariant value = option.value;
    if (m_write)
        m_write(value);
    refresh();
    return true;
}

void SettingSelection::runRecoveryAction()
{
    // Worked out before the alert closes, since the title comes from the alert that dismissAlert()
    // clears.
    const bool offered = !alertRecoveryTitle().isEmpty();
    dismissAlert();
    if (offered && m_recoveryAction)
        m_recoveryAction();
}

void SettingSelection::dismissAlert()
{
    if (!m_alert)
        return;
    m_alert.reset();
    emit alertChanged();
}

} // namespace veltrana
