// The panorama's vertex shader: positions through the camera; both lenses' texture coordinates
// and the position's x (the cosine of the angle from lens 1's axis) on to the fragment shader.
attribute vec4 a_position;
attribute vec2 a_UV;
attribute vec2 b_UV;

uniform mat4 u_modelViewProjectionMatrix;

varying vec2 v_uvA;
varying vec2 v_uvB;
varying float v_axis;

void main()
{
    v_uvA = a_UV;
    v_uvB = b_UV;
    v_axis = a_position.x;
    gl_Position = u_modelViewProjectionMatrix * a_position;
}
