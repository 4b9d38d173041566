/*{"ISFVSN": "2", "IMPORTED": {"pic": {"PATH": "fifo.png"}}}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(pic); }
