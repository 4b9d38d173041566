/*{
        "PERSISTENT_BUFFERS": {"data": {"WIDTH": 1, "HEIGHT": "$HEIGHT/2", "FLOAT": true}, "plain": {}},
        "PASSES": [{"TARGET": "data"}, {"TARGET": "plain"}, {"TARGET": "data", "WIDTH": 8}]
    }*/
    void main() { gl_FragColor = vec4(1.0); }
