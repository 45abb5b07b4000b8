import QtQuick
import Veltrana.Artwork

// A box-art tile: 2 : 3 and as large as its frame allows, centred, with rounded corners.
Item {
    id: root

    // Empty when the game has no box art: the placeholder stays grey and still.
    property string url
    readonly property alias artwork: artwork

    SharedArtworkImage {
        id: artwork
        objectName: "gameBoxArtImage"
        readonly property real unit: Math.min(root.width / 2, root.height / 3)
        anchors.centerIn: parent
        width: unit * 2
        height: unit * 3
        urlString: root.url
        maxPixelSize: 640
        contentMode: ArtworkImageView.Fill
        networkCachePolicy: ArtworkImageView.Shared
        cornerRadius: 12
    }
}
