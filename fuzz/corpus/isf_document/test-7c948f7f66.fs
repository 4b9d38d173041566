/*{ "ISFVSN": "2", "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.25, "MIN": 0.0, "MAX": 2.0},
        {"NAME": "flip", "TYPE": "bool", "DEFAULT": true},
        {"NAME": "steps", "TYPE": "long", "VALUES": [2, 4, 8], "LABELS": ["two", "four", "eight"], "DEFAULT": 4},
        {"NAME": "where", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 0.5, 0.0, 1.0]}]}*/
        void main() { gl_FragColor = IMG_THIS_NORM_PIXEL(inputImage) * amount; }
