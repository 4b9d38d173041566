/*{
  "ISFVSN": "2",
  "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}, {"NAME": "texture", "TYPE": "float"}, {"NAME": "sample", "TYPE": "color"}, {"NAME": "input", "TYPE": "bool"}]
}*/
// texture() calls and names GLSL reserves
void main() { gl_FragColor = texture2D(inputImage, isf_FragNormCoord) * texture + sample * (input ? 1.0 : 0.5); }
