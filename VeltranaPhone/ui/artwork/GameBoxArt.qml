import QtQuick
import Veltrana.Artwork

// A box-art tile: 2 : 3 and as large as its frame allows, centred, with rounded corners.
Item {
    id: root

    // Empty when the game has no box art: the placeholder stays grey and still. An alias, so a
    // grid handing its cards new games writes the image's own string, with no copy of it made
    // in the JavaScript heap on the way (a search rebinds every card at once, and those copies
    // are much of what the collector then marks in the middle of a keystroke).
    property alias url: artwork.urlString
    readonly property alias artwork: artwork

    SharedArtworkImage {
        id: artwork
        objectName: "gameBoxArtImage"
        readonly property real unit: Math.min(root.width / 2, root.height / 3)
        anchors.centerIn: parent
        width: unit * 2
        height: unit * 3
        maxPixelSize: 640
        contentMode: ArtworkImageView.Fill
        networkCachePolicy: ArtworkImageView.Shared
        cornerRadius: 12
    }
}
