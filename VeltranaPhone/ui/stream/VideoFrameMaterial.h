#pragma once

#include "VeltranaPhone/ui/stream/VideoPlaneTextures.h"

#include <QMatrix4x4>
#include <QSGMaterial>

namespace veltrana {

// Draws one picture from its planes, converting YCbCr to RGB with the picture's own matrix.
class VideoFrameMaterial final : public QSGMaterial
{
public:
    VideoFrameMaterial();

    [[nodiscard]] QSGMaterialType *type() const override;
    [[nodiscard]] QSGMaterialShader *createShader(QSGRendererInterface::RenderMode renderMode) const override;
    [[nodiscard]] int compare(const QSGMaterial *other) const override;

    VideoPlaneTextures textures;
    QMatrix4x4 colorMatrix;
    float sampleScale = 1.0f; // P010 keeps 10 bits at the top of 16: rescale to the 10-bit code range
    bool threePlanes = false;
};

} // namespace veltrana
