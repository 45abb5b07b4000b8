#pragma once

#include "VeltranaPhone/gfn/input/KeyboardReplayEvent.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace veltrana {

// The text-entry panel over the game: the player types locally, reviews, and sends the text in
// one go; a refusal is shown under the field and the text kept for editing. Main thread.
class StreamTextEntryModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the stream screen")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY validationMessageChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    using Completion = std::function<void(ControllerTextEntrySubmissionResult)>;
    using Submit = std::function<void(QString text, Completion completion)>;

    StreamTextEntryModel(Submit submit, std::function<void()> onAccepted, std::function<void()> onCancel,
                         QObject *parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] QString validationMessage() const { return m_validationMessage; }
    [[nodiscard]] bool isSending() const { return m_isSending; }
    // A text of spaces can be sent; an empty one cannot.
    [[nodiscard]] bool canSend() const { return !m_isSending && !m_text.isEmpty(); }

    Q_INVOKABLE void send();
    Q_INVOKABLE void cancel();
    // The panel opens again with an empty text.
    void reset();

    [[nodiscard]] static QString messageFor(ControllerTextEntrySubmissionResult result);

Q_SIGNALS:
    void textChanged();
    void validationMessageChanged();
    void isSendingChanged();
    void canSendChanged();
    // The field should take the focus again (after a refusal).
    void focusFieldRequested();

private:
    void complete(quint64 generation, ControllerTextEntrySubmissionResult result);
    void setSending(bool sending);
    void setValidationMessage(const QString &message);

    Submit m_submit;
    std::function<void()> m_onAccepted;
    std::function<void()> m_onCancel;
    QString m_text;
    QString m_validationMessage;
    bool m_isSending = false;
    // An answer for a panel that was closed and opened again since is dropped.
    quint64 m_generation = 0;
};

} // namespace veltrana
