// The panorama from a picture. Lens 1 (A) covers 0 to 102 degrees from its axis, lens 2 (B) 78 to
// 180: across the overlap (x = cos 78 to cos 102 degrees, +-0.208) the colour moves linearly from A
// to B; outside it only the lens that covers the point counts. An equirectangular picture uses A.
//
// A software rasteriser pays for every texture read of every fragment, and a branch on a uniform
// still runs both sides, so the renderer builds this file three times: LENSES 3 (the default)
// blends as above, LENSES 1 reads lens A only and LENSES 2 lens B only. It draws the triangles
// that lie wholly on one side of the overlap, and an equirectangular picture, with the one-lens
// variants, where the blend gives that lens's colour anyway.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif

#ifndef LENSES
#define LENSES 3
#endif

uniform sampler2D u_Sampler;
uniform float isFileConverted;

varying vec2 v_uvA;
varying vec2 v_uvB;
varying float v_axis;

void main()
{
#if LENSES == 1
    gl_FragColor = texture2D(u_Sampler, v_uvA);
#elif LENSES == 2
    gl_FragColor = texture2D(u_Sampler, v_uvB);
#else
    vec4 a = texture2D(u_Sampler, v_uvA);
    if (isFileConverted > 0.5) {
        gl_FragColor = a;
        return;
    }
    vec4 b = texture2D(u_Sampler, v_uvB);
    float w = clamp((0.208 - v_axis) / 0.416, 0.0, 1.0);
    gl_FragColor = mix(a, b, w);
#endif
}
