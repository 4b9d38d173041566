/*{
  "ISFVSN": "2",
  "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}, {"NAME": "scale", "TYPE": "float", "DEFAULT": 2.0}],
  "PASSES": [
    {"TARGET": "small", "WIDTH": "floor($WIDTH/$scale)", "HEIGHT": "max(ceil($HEIGHT/2), 1.0)"},
    {"TARGET": "history", "PERSISTENT": true, "FLOAT": true, "WIDTH": "$WIDTH", "HEIGHT": "$HEIGHT ** 1"},
    {"TARGET": "small"},
    {}
  ]
}*/
void main() {
    if (PASSINDEX == 0) gl_FragColor = IMG_THIS_NORM_PIXEL(inputImage);
    else if (PASSINDEX == 1) gl_FragColor = mix(IMG_THIS_NORM_PIXEL(history), IMG_THIS_NORM_PIXEL(small), 0.5);
    else gl_FragColor = IMG_NORM_PIXEL(history, isf_FragNormCoord) + vec4(RENDERSIZE, 0.0, 0.0) * 0.0 + DATE * 0.0 + vec4(TIMEDELTA);
}
