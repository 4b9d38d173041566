/*{
  "ISFVSN": "2",
  "DESCRIPTION": "Every input type",
  "CATEGORIES": ["Test"],
  "INPUTS": [
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0, "IDENTITY": 0.0},
    {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1, 2], "LABELS": ["a", "b", "c"], "DEFAULT": 1},
    {"NAME": "flag", "TYPE": "bool", "DEFAULT": true},
    {"NAME": "hit", "TYPE": "event"},
    {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.5], "MIN": [0, 0], "MAX": [1, 1]},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 0.5, 0.25, 1.0]},
    {"NAME": "wave", "TYPE": "audio", "MAX": 256},
    {"NAME": "spectrum", "TYPE": "audioFFT"}
  ]
}*/
void main() {
    vec4 c = IMG_THIS_PIXEL(inputImage);
    vec4 n = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord + centre * 0.01);
    vec4 p = IMG_PIXEL(inputImage, gl_FragCoord.xy);
    vec2 s = IMG_SIZE(inputImage);
    float w = IMG_NORM_PIXEL(wave, vec2(0.5, 0.0)).r + IMG_PIXEL(spectrum, vec2(1.0, 0.0)).r;
    gl_FragColor = mix(c, n * tint, amount) + p * float(mode) * (flag ? 1.0 : 0.0) + vec4(w + s.x * 0.0 + TIME * 0.0 + float(FRAMEINDEX) * 0.0);
}
