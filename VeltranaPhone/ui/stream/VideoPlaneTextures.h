#pragma once

#include "VeltranaPhone/media/VideoPixelBuffer.h"

#include <QSGTexture>
#include <QtGui/qopengl.h>

#include <array>
#include <memory>

class QQuickWindow;

namespace veltrana {

// The GPU copies of one picture's planes: one-channel luma, two-channel (or two one-channel)
// chroma, 8 or 16 bits a sample. Lives on the scene graph's render thread with its GL context
// current; textures are kept and refilled while the geometry stays the same.
class VideoPlaneTextures
{
public:
    VideoPlaneTextures() = default;
    ~VideoPlaneTextures();
    VideoPlaneTextures(const VideoPlaneTextures &) = delete;
    VideoPlaneTextures &operator=(const VideoPlaneTextures &) = delete;

    // False when no GL context is current or the picture's layout is not one we draw.
    bool upload(const VideoPixelBuffer &buffer, QQuickWindow *window);
    [[nodiscard]] QSGTexture *texture(int plane) const;
    [[nodiscard]] int planeCount() const { return m_planeCount; }

private:
    struct Plane
    {
        GLuint id = 0;
        int width = 0;
        int height = 0;
        GLenum internalFormat = 0;
        std::unique_ptr<QSGTexture> wrapper;
    };

    void release();

    std::array<Plane, 3> m_planes;
    int m_planeCount = 0;
};

} // namespace veltrana
