/*
 * Turns a payload into a painted QR picture: startRender clears the old picture and starts a
 * coroutine, which hands its result to applyRender, and paint draws whatever is stored. Rendering
 * waits until the QML component is complete, so payloads set earlier are only stored.
 */
#include "VeltranaPhone/ui/signin/QRCodeImage.h"

#include "VeltranaPhone/ui/signin/QRCodeRenderer.h"

#include <QPainter>
#include <QPointer>

namespace veltrana {

namespace {
// A free function that owns copies of its arguments, so it can finish even if the item is
// destroyed meanwhile.
QCoro::Task<> renderFor(QPointer<QRCodeImage> view, QString payload,
                        std::function<void(QRCodeImage *, QString, std::optional<QImage>)> apply)
{
    QCoro::Task<std::optional<QImage>> rendering = QRCodeRenderer::shared().render(payload);
    std::optional<QImage> image = co_await rendering;
    // Tested after the await, since the item may have been deleted during it.
    if (view)
        apply(view.data(), std::move(payload), std::move(image));
}
} // namespace

QRCodeImage::QRCodeImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setFillColor(Qt::white);
}

void QRCodeImage::setPayload(const QString &payload)
{
    if (m_payload == payload)
        return;
    m_payload = payload;
    Q_EMIT payloadChanged();
    if (isComponentComplete())
        startRender();
}

void QRCodeImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    startRender();
}

void QRCodeImage::startRender()
{
    const bool wasReady = isReady();
    m_value.reset();
    // Marks the payload whose result is still wanted: if A is replaced by B, A's late picture
    // fails the comparison in applyRender.
    m_activePayload = m_payload;
    if (wasReady)
        Q_EMIT readyChanged();
    update();
    auto apply = [](QRCodeImage *view, QString payload, std::optional<QImage> image) {
        view->applyRender(payload, std::move(image));
    };
    QCoro::Task<> render = renderFor(QPointer(this), m_payload, std::move(apply));
    // Runs on by itself; the QPointer drops the result when the item is gone.
    static_cast<void>(render);
}

void QRCodeImage::applyRender(const QString &payload, std::optional<QImage> image)
{
    if (m_activePayload != payload)
        return;
    const bool wasReady = isReady();
    m_value = std::move(image);
    if (wasReady != isReady())
        Q_EMIT readyChanged();
    update();
}

void QRCodeImage::paint(QPainter *painter)
{
    if (!m_value)
        return;
    // The largest centred square: a 300 by 200 item gives side 200 at (50, 0).
    const qreal side = std::min(width(), height());
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, *m_value);
}

} // namespace veltrana
