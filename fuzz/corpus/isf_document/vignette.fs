/*{
    "ISFVSN": "2",
    "DESCRIPTION": "Darkens the picture towards its corners",
    "CREDIT": "Zelt Tessel examples",
    "CATEGORIES": ["Stylize"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "intensity", "TYPE": "float", "DEFAULT": 0.7, "MIN": 0.0, "MAX": 1.0},
        {"NAME": "radius", "TYPE": "float", "DEFAULT": 0.75, "MIN": 0.1, "MAX": 1.5},
        {"NAME": "softness", "TYPE": "float", "DEFAULT": 0.45, "MIN": 0.01, "MAX": 1.0}
    ]
}*/

void main() {
    vec4 color = IMG_THIS_NORM_PIXEL(inputImage);
    // Distance from the centre, with round falloff whatever the frame's aspect.
    vec2 offset = isf_FragNormCoord - vec2(0.5);
    offset.x *= RENDERSIZE.x / RENDERSIZE.y;
    float distanceFromCentre = length(offset) * 2.0 / length(vec2(RENDERSIZE.x / RENDERSIZE.y, 1.0));
    float shade = 1.0 - smoothstep(radius - softness, radius, distanceFromCentre);
    gl_FragColor = vec4(color.rgb * mix(1.0, shade, intensity), color.a);
}
