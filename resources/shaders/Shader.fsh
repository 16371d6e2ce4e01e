// The panorama from a picture. Lens 1 (A) covers 0 to 102 degrees from its axis, lens 2 (B) 78 to
// 180: across the overlap (x = cos 78 to cos 102 degrees, +-0.208) the colour moves linearly from A
// to B; outside it only the lens that covers the point counts. An equirectangular picture uses A.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif

uniform sampler2D u_Sampler;
uniform float isFileConverted;

varying vec2 v_uvA;
varying vec2 v_uvB;
varying float v_axis;

void main()
{
    vec4 a = texture2D(u_Sampler, v_uvA);
    if (isFileConverted > 0.5) {
        gl_FragColor = a;
        return;
    }
    vec4 b = texture2D(u_Sampler, v_uvB);
    float w = clamp((0.208 - v_axis) / 0.416, 0.0, 1.0);
    gl_FragColor = mix(a, b, w);
}
