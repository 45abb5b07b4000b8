import QtQuick
import Veltrana.StreamOverlay

// The stream health logs, listed and shared by the stream screen's own section.
StreamHealthLogSettings {}
