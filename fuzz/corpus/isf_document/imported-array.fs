/*{
  "ISFVSN": "2",
  "IMPORTED": [{"NAME": "logo", "PATH": "image.png"}, {"NAME": "escape", "PATH": "../image.png"}]
}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(logo); }
