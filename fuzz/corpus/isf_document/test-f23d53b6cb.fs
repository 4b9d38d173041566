/*{ "ISFVSN": "2", "INPUTS": [
            {"NAME": "inputImage", "TYPE": "image"},
            {"NAME": "gain", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0, "MAX": 2.0}]}*/
        void main() { vec4 c = IMG_THIS_NORM_PIXEL(inputImage); gl_FragColor = vec4(c.rgb * gain, c.a); }
