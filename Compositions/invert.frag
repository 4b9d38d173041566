// Inverts the colours of the picture, keeping its alpha; `amount` fades between the two.
uniform sampler2D inputImage;
uniform float amount;

void main() {
    vec4 c = texture(inputImage, texCoord);
    fragColor = vec4(mix(c.rgb, 1.0 - c.rgb, amount), c.a);
}
