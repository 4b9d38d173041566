/*{
  "ISFVSN": "2",
  "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
  "IMPORTED": {"logo": {"PATH": "image.png"}, "other": {"PATH": "sub/image.png"}, "bad": {"PATH": "broken.png"}}
}*/
void main() { gl_FragColor = IMG_NORM_PIXEL(logo, isf_FragNormCoord) + IMG_PIXEL(other, vec2(0.0)); }
