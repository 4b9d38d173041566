/*{
  "PERSISTENT_BUFFERS": {"acc": {"WIDTH": "$WIDTH/4", "HEIGHT": "$HEIGHT/4", "FLOAT": true}},
  "PASSES": [{"TARGET": "acc", "PERSISTENT": true}, {}]
}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(acc); }
