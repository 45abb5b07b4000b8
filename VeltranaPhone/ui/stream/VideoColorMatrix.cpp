/*
 * Builds the matrix that turns stored YCbCr codes into RGB. of() reads the matrix, range and depth
 * from a picture's description, and matrix4x4() derives scales and offsets from them. toRGB() runs
 * single samples through that same matrix, so its results follow any change made there.
 */
#include "VeltranaPhone/ui/stream/VideoColorMatrix.h"

namespace veltrana {

namespace {

// The shares of red and blue in luma; green's is what remains to 1.
struct LumaWeights
{
    double kr;
    double kb;
};

LumaWeights weightsOf(YCbCrMatrix matrix)
{
    switch (matrix) {
    case YCbCrMatrix::bt601: return {0.299, 0.114};
    case YCbCrMatrix::bt2020: return {0.2627, 0.0593};
    case YCbCrMatrix::bt709: break;
    }
    return {0.2126, 0.0722};
}

} // namespace

VideoColorConversion VideoColorConversion::of(const PixelBufferDescription &description, int bitDepth)
{
    VideoColorConversion conversion;
    conversion.bitDepth = bitDepth;
    const DecodedVideoFormat format = DecodedVideoFormat::inspect(description, VideoDecoderPath::unknown);
    // Any range other than "Full" is treated as video range.
    conversion.fullRange = format.colorRange == QLatin1String("Full");
    // A missing tag becomes an empty string and, like an unknown one, falls through to the choice
    // by bit depth.
    const QString matrix = description.yCbCrMatrix ? description.yCbCrMatrix->value : QString();
    if (matrix == QLatin1String("ITU_R_2020"))
        conversion.matrix = YCbCrMatrix::bt2020;
    else if (matrix == QLatin1String("ITU_R_601_4") || matrix == QLatin1String("SMPTE_170M"))
        conversion.matrix = YCbCrMatrix::bt601;
    else if (matrix == QLatin1String("ITU_R_709_2"))
        conversion.matrix = YCbCrMatrix::bt709;
    else
        conversion.matrix = bitDepth > 8 ? YCbCrMatrix::bt2020 : YCbCrMatrix::bt709;
    return conversion;
}

QMatrix4x4 VideoColorConversion::matrix4x4() const
{
    const LumaWeights w = weightsOf(matrix);
    const double kg = 1.0 - w.kr - w.kb;
    const double maxCode = double((1 << bitDepth) - 1);
    // Needs a depth of at least 8, or the shift count is negative. With 10 bits it is 4, so
    // video-range black is 64 and white is 64 + 219 * 4 = 940.
    const double unit = double(1 << (bitDepth - 8)); // one 8-bit step in this depth's codes
    const double yOffset = fullRange ? 0.0 : 16 * unit / maxCode;
    const double yScale = fullRange ? 1.0 : maxCode / (219 * unit);
    // Chroma is centred on code 128, or 512 with 10 bits, in both ranges.
    const double cOffset = 128 * unit / maxCode;
    const double cScale = fullRange ? 1.0 : maxCode / (224 * unit);

    const double rCr = 2 * (1 - w.kr) * cScale;
    const double gCb = -2 * w.kb * (1 - w.kb) / kg * cScale;
    const double gCr = -2 * w.kr * (1 - w.kr) / kg * cScale;
    const double bCb = 2 * (1 - w.kb) * cScale;
    // The constant part of luma; each row also subtracts its chroma centre, so neutral chroma adds
    // nothing and grey stays grey.
    const double y0 = -yOffset * yScale;
    // Row-major here; QMatrix4x4 keeps it column-major, as the shader's mat4 expects.
    return QMatrix4x4(float(yScale), 0, float(rCr), float(y0 - rCr * cOffset),
                      float(yScale), float(gCb), float(gCr), float(y0 - (gCb + gCr) * cOffset),
                      float(yScale), float(bCb), 0, float(y0 - bCb * cOffset),
                      0, 0, 0, 1);
}

QVector3D VideoColorConversion::toRGB(int y, int cb, int cr) const
{
    // Example: 8-bit video range with codes 235, 128, 128 gives 1, 1, 1 within rounding, and 16,
    // 128, 128 gives black.
    const float maxCode = float((1 << bitDepth) - 1);
    const QVector4D rgb = matrix4x4().map(QVector4D(y / maxCode, cb / maxCode, cr / maxCode, 1));
    return rgb.toVector3D();
}

} // namespace veltrana
