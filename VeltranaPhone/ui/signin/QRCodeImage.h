#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace veltrana {

// A text drawn as a square QR code, centred in whatever frame it gets, on white. The code is
// rendered off the main thread each time the item is shown or the payload changes; until it
// arrives `ready` is false and the item shows only white. A result for a payload that is no
// longer shown is dropped.
class QRCodeImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY payloadChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)

public:
    explicit QRCodeImage(QQuickItem *parent = nullptr);

    [[nodiscard]] QString payload() const { return m_payload; }
    void setPayload(const QString &payload);
    [[nodiscard]] bool isReady() const { return m_value.has_value(); }
    // The rendered code, at its own size (tests decode it).
    [[nodiscard]] QImage image() const { return m_value.value_or(QImage()); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void payloadChanged();
    void readyChanged();

protected:
    void componentComplete() override;

private:
    void startRender();
    void applyRender(const QString &payload, std::optional<QImage> image);

    QString m_payload;
    std::optional<QImage> m_value;
    std::optional<QString> m_activePayload;
};

} // namespace veltrana
