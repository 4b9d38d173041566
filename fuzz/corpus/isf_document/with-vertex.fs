/*{ "ISFVSN": "2", "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}] }*/
varying vec2 offset;
void main() { gl_FragColor = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord + offset); }
//@vertex
varying vec2 offset;
void main() { isf_vertShaderInit(); offset = vec2(0.01, 0.0); }
