/*{
  "DESCRIPTION": "old style",
  "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
  "PERSISTENT_BUFFERS": ["trail"],
  "PASSES": [{"TARGET": "trail"}, {}]
}*/
void main() {
    vec4 prev = IMG_THIS_NORM_PIXEL(trail);
    gl_FragColor = mix(prev, IMG_THIS_PIXEL(inputImage), 0.1) + vec4(vv_FragNormCoord, 0.0, 0.0) * 0.0;
}
