/*
 * Draws a video picture as an opaque quad and leaves the colour conversion to the shader. The
 * material holds the plane textures, colour matrix and sampling values; the shader object copies
 * the numbers into the uniform block and hands over a texture for each binding. After the
 * material's fields change, its node must be marked dirty for the new values to be picked up.
 */
#include "VeltranaPhone/ui/stream/VideoFrameMaterial.h"

#include <QSGMaterialShader>

#include <cstring>

namespace veltrana {

namespace {

class VideoFrameMaterialShader final : public QSGMaterialShader
{
public:
    VideoFrameMaterialShader()
    {
        setShaderFileName(VertexStage, QStringLiteral(":/veltrana/stream/shaders/videoframe.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/veltrana/stream/shaders/videoframe.frag.qsb"));
    }

    bool updateUniformData(RenderState &state, QSGMaterial *newMaterial, QSGMaterial *) override
    {
        auto *material = static_cast<VideoFrameMaterial *>(newMaterial);
        QByteArray *buffer = state.uniformData();
        // The block is packed by hand: combined matrix at 0, colour matrix at 64, a four-float
        // vector at 128, opacity at 144, so it needs 144 + 4 = 148 bytes. The shaders' block must
        // keep the same offsets.
        if (buffer->size() < 148)
            return false;
        char *data = buffer->data();
        const QMatrix4x4 combined = state.combinedMatrix();
        std::memcpy(data, combined.constData(), 64);
        std::memcpy(data + 64, material->colorMatrix.constData(), 64);
        const float sampling[4] = {material->sampleScale, material->threePlanes ? 1.0f : 0.0f, 0, 0};
        std::memcpy(data + 128, sampling, 16);
        const float opacity = state.opacity();
        std::memcpy(data + 144, &opacity, 4);
        return true;
    }

    void updateSampledImage(RenderState &, int binding, QSGTexture **texture, QSGMaterial *newMaterial,
                            QSGMaterial *) override
    {
        auto *material = static_cast<VideoFrameMaterial *>(newMaterial);
        // Two-plane pictures have no third plane; the shader never reads it then.
        int plane = binding - 1;
        // Bindings 1 to 3 mean planes 0 to 2. With two planes, binding 3 gives plane 2 and is
        // pulled back to 1; with none the index becomes -1, texture() returns null and *texture is
        // left alone.
        if (plane >= material->textures.planeCount())
            plane = material->textures.planeCount() - 1;
        if (QSGTexture *planeTexture = material->textures.texture(plane))
            *texture = planeTexture;
    }
};

} // namespace

VideoFrameMaterial::VideoFrameMaterial()
{
    setFlag(Blending, false);
}

QSGMaterialType *VideoFrameMaterial::type() const
{
    static QSGMaterialType materialType;
    return &materialType;
}

QSGMaterialShader *VideoFrameMaterial::createShader(QSGRendererInterface::RenderMode) const
{
    return new VideoFrameMaterialShader;
}

int VideoFrameMaterial::compare(const QSGMaterial *other) const
{
    // Each item has its own textures: two materials never share a batch.
    return this == other ? 0 : (this < other ? -1 : 1);
}

} // namespace veltrana
