/*{
        "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
        "PERSISTENT_BUFFERS": ["trail"],
        "PASSES": [{"TARGET": "trail"}, {}]
    }*/
    void main() { gl_FragColor = IMG_NORM_PIXEL(trail, vv_FragNormCoord); }
