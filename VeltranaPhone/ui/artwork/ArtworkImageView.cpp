#include "VeltranaPhone/ui/artwork/ArtworkImageView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace veltrana {

namespace {

// The system grey, shown at a fifth of its strength as the placeholder.
const QColor placeholderColor(142, 142, 147, 51);

ArtworkNetworkCachePolicy toPipeline(ArtworkImageView::CachePolicy policy)
{
    return policy == ArtworkImageView::CachePolicy::Ephemeral ? ArtworkNetworkCachePolicy::ephemeral
                                                              : ArtworkNetworkCachePolicy::shared;
}

} // namespace

ArtworkImageView::ArtworkImageView(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_loader(SharedArtworkImageLoader::Dependencies{})
{
    setAntialiasing(true);
    connect(&m_loader, &SharedArtworkImageLoader::imageChanged, this, [this] {
        emit imageChanged();
        update();
    });
    connect(&m_loader, &SharedArtworkImageLoader::loadStateChanged, this, [this] {
        emit loadStateChanged();
        update();
    });
    // The loader raises its reload generation on the resume notice; it connected first, so by
    // now the new identity is readable.
    connect(&ArtworkLoadingNotifier::shared(), &ArtworkLoadingNotifier::artworkLoadingDidResume, this,
            &ArtworkImageView::refreshLoadIdentity);
    m_loader.setMaxPixelSize(m_maxPixelSize);
    m_loadIdentity = m_loader.loadIdentity();
}

ArtworkImageView::~ArtworkImageView() = default;

void ArtworkImageView::setUrlString(const QString &urlString)
{
    if (urlString == m_urlString)
        return;
    m_urlString = urlString;
    m_loader.setUrlString(urlString);
    emit urlStringChanged();
    refreshLoadIdentity();
}

void ArtworkImageView::setMaxPixelSize(int maxPixelSize)
{
    if (maxPixelSize == m_maxPixelSize)
        return;
    m_maxPixelSize = maxPixelSize;
    m_loader.setMaxPixelSize(maxPixelSize);
    emit maxPixelSizeChanged();
    refreshLoadIdentity();
}

void ArtworkImageView::setContentMode(ContentMode contentMode)
{
    // How the image fills the frame is not part of what was loaded: no reload.
    if (contentMode == m_contentMode)
        return;
    m_contentMode = contentMode;
    emit contentModeChanged();
    update();
}

void ArtworkImageView::setNetworkCachePolicy(CachePolicy policy)
{
    if (policy == m_policy)
        return;
    m_policy = policy;
    m_loader.setNetworkCachePolicy(toPipeline(policy));
    emit networkCachePolicyChanged();
    refreshLoadIdentity();
}

void ArtworkImageView::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_cornerRadius))
        return;
    m_cornerRadius = radius;
    emit cornerRadiusChanged();
    update();
}

void ArtworkImageView::setShimmerPhase(qreal phase)
{
    if (qFuzzyCompare(phase, m_shimmerPhase))
        return;
    m_shimmerPhase = phase;
    emit shimmerPhaseChanged();
    if (showsShimmer())
        update();
}

void ArtworkImageView::setMirrored(bool mirrored)
{
    if (mirrored == m_mirrored)
        return;
    m_mirrored = mirrored;
    emit mirroredChanged();
    if (showsShimmer())
        update();
}

ArtworkImageView::LoadState ArtworkImageView::loadState() const
{
    switch (m_loader.loadState()) {
    case SharedArtworkImageLoader::LoadState::loading:
        return LoadState::Loading;
    case SharedArtworkImageLoader::LoadState::loaded:
        return LoadState::Loaded;
    case SharedArtworkImageLoader::LoadState::failed:
        return LoadState::Failed;
    }
    return LoadState::Loading;
}

bool ArtworkImageView::showsShimmer() const
{
    return !hasImage() && m_loader.loadState() == SharedArtworkImageLoader::LoadState::loading;
}

void ArtworkImageView::refreshLoadIdentity()
{
    QString identity = m_loader.loadIdentity();
    if (identity == m_loadIdentity)
        return;
    m_loadIdentity = std::move(identity);
    emit loadIdentityChanged();
}

void ArtworkImageView::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_complete = true;
    updateActive();
}

void ArtworkImageView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        updateActive();
}

void ArtworkImageView::updateActive()
{
    // Appearing means being complete, in a window and effectively visible; leaving any of these
    // cancels the running load, which releases only this view's waiter in the pipeline.
    m_loader.setActive(m_complete && window() && isVisible());
}

void ArtworkImageView::paint(QPainter *painter)
{
    const QRectF bounds = boundingRect();
    if (bounds.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    const QImage &image = m_loader.image();
    if (!image.isNull()) {
        const QSizeF source = image.size();
        const qreal sx = bounds.width() / source.width();
        const qreal sy = bounds.height() / source.height();
        const qreal scale = m_contentMode == ContentMode::Fill ? std::max(sx, sy) : std::min(sx, sy);
        QRectF target(QPointF(), source * scale);
        target.moveCenter(bounds.center());
        painter->save();
        painter->setClipRect(bounds);
        painter->drawImage(target, image);
        painter->restore();
    } else {
        painter->fillRect(bounds, placeholderColor);
        if (showsShimmer())
            paintShimmer(painter, bounds);
    }

    if (m_cornerRadius > 0) {
        // A clip path would leave jagged corners; cutting the corners away with an antialiased
        // fill keeps them smooth on image, placeholder and band alike.
        QPainterPath corners;
        corners.setFillRule(Qt::OddEvenFill);
        corners.addRect(bounds);
        corners.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
        painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter->fillPath(corners, Qt::black);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void ArtworkImageView::paintShimmer(QPainter *painter, const QRectF &bounds) const
{
    // The band is two and a half times the view's width and moves by its own width × phase: fully
    // before the view at -1, fully past it at 1.
    const qreal bandWidth = bounds.width() * 2.5;
    const qreal offset = bandWidth * m_shimmerPhase;
    QRectF band(bounds.left() + offset, bounds.top(), bandWidth, bounds.height());
    QLinearGradient gradient(band.left(), 0, band.right(), 0);
    if (m_mirrored) {
        band.moveRight(bounds.right() - offset);
        gradient = QLinearGradient(band.right(), 0, band.left(), 0);
    }
    gradient.setColorAt(0.0, QColor(255, 255, 255, 0));
    gradient.setColorAt(0.4, QColor(255, 255, 255, 38));
    gradient.setColorAt(0.5, QColor(255, 255, 255, 77));
    gradient.setColorAt(0.6, QColor(255, 255, 255, 38));
    gradient.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter->save();
    painter->setClipRect(bounds);
    painter->setCompositionMode(QPainter::CompositionMode_Screen);
    painter->fillRect(band, gradient);
    painter->restore();
}

} // namespace veltrana
