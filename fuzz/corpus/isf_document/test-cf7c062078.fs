/*{
        "ISFVSN": "2.1", "VSN": "3.0.1", "DESCRIPTION": "Tints", "CREDIT": "someone",
        "CATEGORIES": ["Color", "Stylize"]
    }*/
    void main() { gl_FragColor = vec4(1.0); }
