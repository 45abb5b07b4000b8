import QtQuick
import Veltrana.Artwork

// Catalog artwork, or a grey placeholder that shimmers while it loads. Hero banners use it at
// 1920 pixels; box-art tiles go through GameBoxArt.
ArtworkImageView {
    id: root

    // Decoration: the tile or banner around it names the game.
    Accessible.ignored: true
    mirrored: LayoutMirroring.enabled

    // Sweeps the band across the placeholder every 1.5 s, always left to right; a stopped
    // animation starts again from the far side when loading resumes.
    NumberAnimation on shimmerPhase {
        from: -1.0
        to: 1.0
        duration: 1500
        loops: Animation.Infinite
        running: root.visible && !root.hasImage && root.loadState === ArtworkImageView.Loading
    }
}
