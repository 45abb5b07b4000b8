/*
 * Copies the planes of a decoded picture from memory into OpenGL textures and wraps them for the
 * scene graph. upload() works out the size and format of each plane, then allocates a texture or
 * refills the one it has, while a guard puts back the GL state it changes. The textures belong to
 * this class and the wrappers only refer to them, so release() has to delete both.
 */
#include "VeltranaPhone/ui/stream/VideoPlaneTextures.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QSGTexture>
#include <QtQuick/qsgtexture_platform.h>

// Desktop GL headers older than 3.0 lack the one- and two-channel formats' names.
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_RG
#define GL_RG 0x8227
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RG8
#define GL_RG8 0x822B
#endif
#ifndef GL_R16
#define GL_R16 0x822A
#endif
#ifndef GL_RG16
#define GL_RG16 0x822C
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace veltrana {

namespace {

struct PlaneLayout
{
    int width;
    int height;
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    int bytesPerTexel;
};

// Restores what we touch, so the scene graph's own GL state tracking stays true.
class GLStateGuard
{
public:
    // The order matters: the active unit is read before switching to unit 0, because the 2D
    // binding read afterwards is that of the active unit. The destructor rebinds while unit 0 is
    // still active, then returns to the saved unit.
    explicit GLStateGuard(QOpenGLExtraFunctions *gl) : m_gl(gl)
    {
        gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_binding);
        gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_alignment);
        gl->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &m_rowLength);
    }
    ~GLStateGuard()
    {
        m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, m_rowLength);
        m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
        m_gl->glBindTexture(GL_TEXTURE_2D, GLuint(m_binding));
        m_gl->glActiveTexture(GLenum(m_activeTexture));
    }
    GLStateGuard(const GLStateGuard &) = delete;
    GLStateGuard &operator=(const GLStateGuard &) = delete;

private:
    QOpenGLExtraFunctions *m_gl;
    GLint m_activeTexture = GL_TEXTURE0;
    GLint m_binding = 0;
    GLint m_alignment = 4;
    GLint m_rowLength = 0;
};

} // namespace

VideoPlaneTextures::~VideoPlaneTextures()
{
    release();
}

void VideoPlaneTextures::release()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    for (Plane &plane : m_planes) {
        // The wrapper goes first because it refers to the GL texture without owning it; dropping
        // the wrapper alone would leak the texture.
        plane.wrapper.reset();
        // Without a current context the textures went with the context already.
        if (plane.id && context)
            context->functions()->glDeleteTextures(1, &plane.id);
        plane = Plane{};
    }
    m_planeCount = 0;
}

// The pointer stays owned here and dies when its plane is reshaped or released, so fetch it again
// rather than keep it.
QSGTexture *VideoPlaneTextures::texture(int plane) const
{
    if (plane < 0 || plane >= m_planeCount)
        return nullptr;
    return m_planes[plane].wrapper.get();
}

bool VideoPlaneTextures::upload(const VideoPixelBuffer &buffer, QQuickWindow *window)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context || !buffer.isWellFormed())
        return false;
    const bool wide = buffer.bitDepth() > 8;
    // Chroma is halved in both directions and rounded up, so an odd edge keeps its chroma: a width
    // of 1279 gives (1279 + 1) / 2 = 640 samples.
    const int chromaWidth = (buffer.width() + 1) / 2;
    const int chromaHeight = (buffer.height() + 1) / 2;
    std::array<PlaneLayout, 3> layouts{};
    const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    const int sampleBytes = wide ? 2 : 1;
    layouts[0] = {buffer.width(), buffer.height(), GLenum(wide ? GL_R16 : GL_R8), GL_RED, type, sampleBytes};
    if (buffer.planeCount() == 2) {
        layouts[1] = {chromaWidth, chromaHeight, GLenum(wide ? GL_RG16 : GL_RG8), GL_RG, type, 2 * sampleBytes};
    } else {
        layouts[1] = layouts[2] = {chromaWidth, chromaHeight, GLenum(wide ? GL_R16 : GL_R8), GL_RED, type, sampleBytes};
    }

    QOpenGLExtraFunctions *gl = context->extraFunctions();
    GLStateGuard guard(gl);
    // With alignment 1 the row length set for each plane gives the exact stride; a larger
    // alignment could pad the rows further.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // release() sets the count to 0, so the new count is stored after it.
    if (buffer.planeCount() != m_planeCount)
        release();
    m_planeCount = buffer.planeCount();
    for (int index = 0; index < m_planeCount; ++index) {
        const PlaneLayout &layout = layouts[index];
        Plane &plane = m_planes[index];
        const int rowBytes = buffer.bytesPerRow(index);
        // GL counts the row length in texels, so the stride must be a whole number of them. For
        // 16-bit two-channel chroma a 2560-byte row is 2560 / 4 = 640 texels, even if the picture
        // is narrower.
        if (rowBytes % layout.bytesPerTexel != 0)
            return false;
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / layout.bytesPerTexel);
        const bool reshape = !plane.id || plane.width != layout.width || plane.height != layout.height ||
                             plane.internalFormat != layout.internalFormat;
        if (!plane.id)
            gl->glGenTextures(1, &plane.id);
        gl->glBindTexture(GL_TEXTURE_2D, plane.id);
        // A new size or format needs new storage and a new wrapper, since the wrapper carries the
        // size; an existing GL id is kept. Otherwise the storage is overwritten in place, which
        // saves allocating for each picture.
        if (reshape) {
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GLint(layout.internalFormat), layout.width, layout.height, 0,
                             layout.format, layout.type, buffer.planeData(index));
            plane.width = layout.width;
            plane.height = layout.height;
            plane.internalFormat = layout.internalFormat;
            plane.wrapper.reset(QNativeInterface::QSGOpenGLTexture::fromNative(
                plane.id, window, QSize(layout.width, layout.height)));
            if (!plane.wrapper)
                return false;
            plane.wrapper->setFiltering(QSGTexture::Linear);
            plane.wrapper->setHorizontalWrapMode(QSGTexture::ClampToEdge);
            plane.wrapper->setVerticalWrapMode(QSGTexture::ClampToEdge);
        } else {
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, layout.width, layout.height, layout.format, layout.type,
                                buffer.planeData(index));
        }
        if (gl->glGetError() != GL_NO_ERROR)
            return false;
    }
    return true;
}

} // namespace veltrana
