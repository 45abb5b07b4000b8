#pragma once

#include "VeltranaPhone/gfn/artwork/SharedArtworkImageLoader.h"

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// The drawing behind SharedArtworkImage: the decoded artwork, or a grey placeholder that carries
// the shimmer band while a load runs. The load itself is SharedArtworkImageLoader's; this item
// only tells it when the view is on screen (a window, visible, complete), so a tile that scrolls
// away or is hidden cancels its request and one that comes back loads afresh. Painted rather than
// built from scene-graph nodes because box art clips image, placeholder and band to one rounded
// shape, which plain Qt Quick items cannot do. The shimmer's phase is animated from QML.
class ArtworkImageView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(int maxPixelSize READ maxPixelSize WRITE setMaxPixelSize NOTIFY maxPixelSizeChanged)
    Q_PROPERTY(ContentMode contentMode READ contentMode WRITE setContentMode NOTIFY contentModeChanged)
    Q_PROPERTY(CachePolicy networkCachePolicy READ networkCachePolicy WRITE setNetworkCachePolicy NOTIFY
                   networkCachePolicyChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(qreal shimmerPhase READ shimmerPhase WRITE setShimmerPhase NOTIFY shimmerPhaseChanged)
    // The band sweeps from the leading edge: right to left under a right-to-left layout.
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)
    Q_PROPERTY(LoadState loadState READ loadState NOTIFY loadStateChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
    Q_PROPERTY(QString loadIdentity READ loadIdentity NOTIFY loadIdentityChanged)

public:
    // QML reads enumerators only when they start with a capital.
    enum class ContentMode { Fit, Fill };
    Q_ENUM(ContentMode)
    enum class CachePolicy { Shared, Ephemeral };
    Q_ENUM(CachePolicy)
    enum class LoadState { Loading, Loaded, Failed };
    Q_ENUM(LoadState)

    explicit ArtworkImageView(QQuickItem *parent = nullptr);
    ~ArtworkImageView() override;

    [[nodiscard]] QString urlString() const { return m_urlString; }
    void setUrlString(const QString &urlString);
    [[nodiscard]] int maxPixelSize() const { return m_maxPixelSize; }
    void setMaxPixelSize(int maxPixelSize);
    [[nodiscard]] ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode contentMode);
    [[nodiscard]] CachePolicy networkCachePolicy() const { return m_policy; }
    void setNetworkCachePolicy(CachePolicy policy);
    [[nodiscard]] qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    [[nodiscard]] qreal shimmerPhase() const { return m_shimmerPhase; }
    void setShimmerPhase(qreal phase);
    [[nodiscard]] bool mirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);

    [[nodiscard]] LoadState loadState() const;
    [[nodiscard]] bool hasImage() const { return !m_loader.image().isNull(); }
    [[nodiscard]] QSize imageSize() const { return m_loader.image().size(); }
    [[nodiscard]] QString loadIdentity() const { return m_loader.loadIdentity(); }

    void paint(QPainter *painter) override;

signals:
    void urlStringChanged();
    void maxPixelSizeChanged();
    void contentModeChanged();
    void networkCachePolicyChanged();
    void cornerRadiusChanged();
    void shimmerPhaseChanged();
    void mirroredChanged();
    void loadStateChanged();
    void imageChanged();
    void loadIdentityChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void updateActive();
    void refreshLoadIdentity();
    [[nodiscard]] bool showsShimmer() const;
    void paintShimmer(QPainter *painter, const QRectF &bounds) const;

    SharedArtworkImageLoader m_loader;
    QString m_urlString;
    int m_maxPixelSize = 640; // QML in Qt 6.4 cannot assign a number to a 64-bit property
    ContentMode m_contentMode = ContentMode::Fill;
    CachePolicy m_policy = CachePolicy::Shared;
    qreal m_cornerRadius = 0;
    qreal m_shimmerPhase = -1.0;
    bool m_mirrored = false;
    bool m_complete = false;
    QString m_loadIdentity;
};

} // namespace veltrana
