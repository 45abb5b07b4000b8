/*
 * Runs one text submission at a time for the entry panel. Sending locks the model until the answer
 * arrives; acceptance calls the owner back, while a refusal sets a message and asks for the focus.
 * A generation number ties each answer to the panel opening that asked for it.
 */
#include "VeltranaPhone/ui/stream/screen/StreamTextEntryModel.h"

#include "VeltranaPhone/localization/Localization.h"

#include <QPointer>

namespace veltrana {

StreamTextEntryModel::StreamTextEntryModel(Submit submit, std::function<void()> onAccepted,
                                           std::function<void()> onCancel, QObject *parent)
    : QObject(parent), m_submit(std::move(submit)), m_onAccepted(std::move(onAccepted)), m_onCancel(std::move(onCancel))
{
}

void StreamTextEntryModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Read before the change, so canSendChanged fires only on a flip: from empty to "a" it does,
    // from "a" to "ab" it does not.
    const bool could = canSend();
    m_text = text;
    Q_EMIT textChanged();
    setValidationMessage(QString());
    if (could != canSend())
        Q_EMIT canSendChanged();
}

void StreamTextEntryModel::send()
{
    if (!canSend())
        return;
    // The sending state must be set before submitting, because the answer may come inside the call
    // and complete drops answers while nothing is being sent.
    setSending(true);
    setValidationMessage(QString());
    const quint64 generation = m_generation;
    // The answer may also arrive after the panel is destroyed; the guarded pointer is then null
    // and the answer is ignored.
    QPointer<StreamTextEntryModel> self(this);
    m_submit(m_text, [self, generation](ControllerTextEntrySubmissionResult result) {
        if (self)
            self->complete(generation, result);
    });
}

void StreamTextEntryModel::cancel()
{
    // A text already on its way cannot be called back, so cancelling waits for the answer.
    if (m_isSending)
        return;
    if (m_onCancel)
        m_onCancel();
}

void StreamTextEntryModel::reset()
{
    // A text sent in generation 3 finds 4 when its answer comes, and complete drops it.
    ++m_generation;
    setSending(false);
    setText(QString());
    setValidationMessage(QString());
}

void StreamTextEntryModel::complete(quint64 generation, ControllerTextEntrySubmissionResult result)
{
    if (generation != m_generation || !m_isSending)
        return;
    // Unlocked before the callback, so an owner that resets or reuses the panel from there finds
    // it idle.
    setSending(false);
    if (result == ControllerTextEntrySubmissionResult::accepted) {
        if (m_onAccepted)
            m_onAccepted();
        return;
    }
    setValidationMessage(messageFor(result));
    Q_EMIT focusFieldRequested();
}

QString StreamTextEntryModel::messageFor(ControllerTextEntrySubmissionResult result)
{
    switch (result) {
    case ControllerTextEntrySubmissionResult::accepted: return QString();
    case ControllerTextEntrySubmissionResult::unsupportedCharacters:
        return localizedString(QStringLiteral("controller_text_entry_unsupported_characters"));
    case ControllerTextEntrySubmissionResult::unsupportedKeyboardLayout:
        return localizedString(QStringLiteral("controller_text_entry_unsupported_layout"));
    case ControllerTextEntrySubmissionResult::tooLong:
        return localizedString(QStringLiteral("controller_text_entry_too_long"));
    case ControllerTextEntrySubmissionResult::sendFailed:
        return localizedString(QStringLiteral("controller_text_entry_send_failed"));
    }
    // Reached only by a value outside the enumerators, which reads as a failed send.
    return localizedString(QStringLiteral("controller_text_entry_send_failed"));
}

void StreamTextEntryModel::setSending(bool sending)
{
    if (sending == m_isSending)
        return;
    const bool could = canSend();
    m_isSending = sending;
    Q_EMIT isSendingChanged();
    if (could != canSend())
        Q_EMIT canSendChanged();
}

void StreamTextEntryModel::setValidationMessage(const QString &message)
{
    if (message == m_validationMessage)
        return;
    m_validationMessage = message;
    Q_EMIT validationMessageChanged();
}

} // namespace veltrana
