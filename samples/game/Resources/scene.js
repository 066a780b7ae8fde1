// The sample's scene, drawn straight through __gl every frame: a turning ring of coloured petals
// over a gradient, and a burst of sparks wherever a mouse button is pressed.
var gl = __gl;

var ARRAY_BUFFER = 0x8892, STREAM_DRAW = 0x88E0, STATIC_DRAW = 0x88E4, FLOAT = 0x1406, TRIANGLES = 4;
var VERTEX_SHADER = 0x8B31, FRAGMENT_SHADER = 0x8B30, COMPILE_STATUS = 0x8B81, LINK_STATUS = 0x8B82;
var COLOR_BUFFER_BIT = 0x4000, BLEND = 0x0BE2, SRC_ALPHA = 0x0302, ONE_MINUS_SRC_ALPHA = 0x0303, ONE = 1;
var FLOATS_PER_VERTEX = 6; // x, y, r, g, b, a

function compile(type, source) {
    var shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, COMPILE_STATUS)) {
        console.log("scene: shader failed: " + gl.getShaderInfoLog(shader));
    }
    return shader;
}

var program = gl.createProgram();
gl.attachShader(program, compile(VERTEX_SHADER,
    "attribute vec2 a_position;\n" +
    "attribute vec4 a_color;\n" +
    "uniform vec2 u_pixel;\n" +
    "varying vec4 v_color;\n" +
    "void main() {\n" +
    "    v_color = a_color;\n" +
    "    gl_Position = vec4(a_position * u_pixel - 1.0, 0.0, 1.0);\n" +
    "}\n"));
gl.attachShader(program, compile(FRAGMENT_SHADER,
    "precision mediump float;\n" +
    "varying vec4 v_color;\n" +
    "void main() { gl_FragColor = v_color; }\n"));
gl.bindAttribLocation(program, 0, "a_position");
gl.bindAttribLocation(program, 1, "a_color");
gl.linkProgram(program);
if (!gl.getProgramParameter(program, LINK_STATUS)) {
    console.log("scene: program failed: " + gl.getProgramInfoLog(program));
}
var pixelLocation = gl.getUniformLocation(program, "u_pixel");

var width = window.innerWidth, height = window.innerHeight;
var vertices = new Float32Array(6 * 1024 * FLOATS_PER_VERTEX);
var count = 0;
var buffer = gl.createBuffer();
gl.bindBuffer(ARRAY_BUFFER, buffer);
gl.bufferData(ARRAY_BUFFER, vertices.byteLength, STREAM_DRAW);

function vertex(x, y, c) {
    if (count * FLOATS_PER_VERTEX >= vertices.length) {
        return;
    }
    var i = count++ * FLOATS_PER_VERTEX;
    vertices[i] = x; vertices[i + 1] = y;
    vertices[i + 2] = c[0]; vertices[i + 3] = c[1]; vertices[i + 4] = c[2]; vertices[i + 5] = c[3];
}

function triangle(ax, ay, ac, bx, by, bc, cx, cy, cc) {
    vertex(ax, ay, ac); vertex(bx, by, bc); vertex(cx, cy, cc);
}

function hue(h, alpha) {
    var k = function (n) { return (n + h * 6) % 6; };
    var f = function (n) { return 1 - Math.max(0, Math.min(k(n), 4 - k(n), 1)); };
    return [f(5), f(3), f(1), alpha];
}

var sparks = [];
function burst(x, y) {
    for (var i = 0; i < 48; i++) {
        var angle = Math.random() * Math.PI * 2, speed = 60 + Math.random() * 240;
        sparks.push({ x: x, y: y, vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
            life: 1, hue: Math.random() });
    }
    if (sparks.length > 800) {
        sparks.splice(0, sparks.length - 800);
    }
}

var lastNow = -1;
function draw(now) {
    var dt = lastNow < 0 ? 0 : Math.min((now - lastNow) / 1000, 0.1);
    lastNow = now;
    var t = now / 1000;
    count = 0;

    // Background: a vertical gradient from night blue to dusk violet.
    var top = [0.05, 0.07, 0.18, 1], bottom = [0.22, 0.08, 0.26, 1];
    triangle(0, 0, bottom, width, 0, bottom, width, height, top);
    triangle(0, 0, bottom, width, height, top, 0, height, top);

    // The ring: twelve petals turning, each breathing at its own phase.
    var cx = width / 2, cy = height / 2, petals = 12;
    for (var p = 0; p < petals; p++) {
        var a = t * 0.6 + p * Math.PI * 2 / petals;
        var reach = 150 + 30 * Math.sin(t * 2 + p);
        var spread = Math.PI / petals * 0.8;
        var inner = hue((p / petals + t * 0.05) % 1, 0.95), outer = hue((p / petals + 0.3 + t * 0.05) % 1, 0.2);
        triangle(cx + Math.cos(a) * 40, cy + Math.sin(a) * 40, inner,
            cx + Math.cos(a - spread) * reach, cy + Math.sin(a - spread) * reach, outer,
            cx + Math.cos(a + spread) * reach, cy + Math.sin(a + spread) * reach, outer);
    }

    // Sparks fall, fade and go.
    var live = [];
    for (var s = 0; s < sparks.length; s++) {
        var k = sparks[s];
        k.life -= dt * 0.8;
        if (k.life <= 0) {
            continue;
        }
        k.vy -= 300 * dt;
        k.x += k.vx * dt; k.y += k.vy * dt;
        var size = 3 + 5 * k.life, c = hue(k.hue, k.life);
        triangle(k.x - size, k.y - size, c, k.x + size, k.y - size, c, k.x, k.y + size, c);
        live.push(k);
    }
    sparks = live;

    gl.bindFramebuffer(0x8D40, null);
    gl.viewport(0, 0, width, height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(COLOR_BUFFER_BIT);
    gl.enable(BLEND);
    gl.blendFunc(SRC_ALPHA, ONE_MINUS_SRC_ALPHA);
    gl.useProgram(program);
    gl.uniform2f(pixelLocation, 2 / width, 2 / height);
    gl.bindBuffer(ARRAY_BUFFER, buffer);
    gl.bufferSubData(ARRAY_BUFFER, 0, vertices.subarray(0, count * FLOATS_PER_VERTEX));
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, FLOAT, false, FLOATS_PER_VERTEX * 4, 0);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 4, FLOAT, false, FLOATS_PER_VERTEX * 4, 8);
    gl.drawArrays(TRIANGLES, 0, count);
}

module.exports = {
    draw: draw,
    // Window events measure y from the top; the scene measures it from the bottom.
    burst: function (x, y) { burst(x, height - y); },
    resize: function (w, h) { width = w; height = h; },
};
