/*{ "ISFVSN": "2", "INPUTS": [{"NAME": "speed", "TYPE": "float", "DEFAULT": 1.0}] }*/
void main() { gl_FragColor = vec4(sin(TIME * speed), isf_FragNormCoord, 1.0); }
