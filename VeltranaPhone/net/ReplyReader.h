#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace veltrana {

// Follows one QNetworkReply to its end and settles `result` once: with the body and head, a
// NetworkError, or HTTPTransportError when a limit is given and the body breaks it.
class ReplyReader final : public QObject
{
    Q_OBJECT

public:
    ReplyReader(QNetworkReply *reply, std::optional<qint64> maximumResponseBytes);
    ~ReplyReader() override;

    // Aborts the reply, drops whatever body had arrived and deletes the reader once control is
    // back in the event loop: the awaiting coroutine resumes from inside the reply's signal, so
    // the reader must not be freed under it.
    struct Discard
    {
        void operator()(ReplyReader *reader) const;
    };

    [[nodiscard]] const AsyncResult<HTTPResult> &result() const { return m_result; }

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    [[nodiscard]] bool declaredLengthExceedsLimit();
    [[nodiscard]] bool drainWithinLimit();
    void fail(std::exception_ptr error);
    [[nodiscard]] HTTPResponse responseHead() const;

    QPointer<QNetworkReply> m_reply;
    std::optional<qint64> m_limit;
    bool m_checkedDeclaredLength = false;
    QByteArray m_body;
    AsyncResult<HTTPResult> m_result;
};

} // namespace veltrana
