#version 440

layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 colorMatrix;
    vec4 sampling;
    float qt_Opacity;
};

layout(binding = 1) uniform sampler2D lumaPlane;
layout(binding = 2) uniform sampler2D chromaPlane;
layout(binding = 3) uniform sampler2D crPlane;

void main()
{
    float y = texture(lumaPlane, texCoord).r;
    vec2 chroma = sampling.y > 0.5
        ? vec2(texture(chromaPlane, texCoord).r, texture(crPlane, texCoord).r)
        : texture(chromaPlane, texCoord).rg;
    vec4 rgb = colorMatrix * vec4(vec3(y, chroma) * sampling.x, 1.0);
    fragColor = vec4(clamp(rgb.rgb, 0.0, 1.0), 1.0) * qt_Opacity;
}
