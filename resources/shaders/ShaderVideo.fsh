// The panorama from a bi-planar 4:2:0 video frame: luma from SamplerY, Cb and Cr from SamplerUV
// (luminance and alpha of the half-size plane), blended across the lens overlap as the picture
// shader does, then converted with colorConversionMatrix. GL reads the nine floats column-major,
// so yuv * M gives R = 1.1643 Y + 1.2802 V, G = 1.1643 Y - 0.2148 U - 0.3806 V, B = 1.1643 Y + 2.128 U.
// LENSES picks the variant as in the picture shader: 3 (the default) blends, 1 reads lens A only,
// 2 lens B only (two texture reads a fragment instead of four).
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif

#ifndef LENSES
#define LENSES 3
#endif

uniform sampler2D SamplerY;
uniform sampler2D SamplerUV;
uniform mat3 colorConversionMatrix;
uniform float isFileConverted;

varying vec2 v_uvA;
varying vec2 v_uvB;
varying float v_axis;

vec3 yuvAt(vec2 uv)
{
    vec4 chroma = texture2D(SamplerUV, uv);
    return vec3(texture2D(SamplerY, uv).r - 16.0 / 255.0, chroma.r - 0.5, chroma.a - 0.5);
}

void main()
{
#if LENSES == 1
    vec3 yuv = yuvAt(v_uvA);
#elif LENSES == 2
    vec3 yuv = yuvAt(v_uvB);
#else
    vec3 yuv = yuvAt(v_uvA);
    if (isFileConverted < 0.5) {
        float w = clamp((0.208 - v_axis) / 0.416, 0.0, 1.0);
        yuv = mix(yuv, yuvAt(v_uvB), w);
    }
#endif
    gl_FragColor = vec4(yuv * colorConversionMatrix, 1.0);
}
