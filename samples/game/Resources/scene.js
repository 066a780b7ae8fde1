// The sample's scene, drawn by the renderer from its node tree (renderkit.js): a turning ring of
// coloured petals over a gradient between a swaying Spine sprout and a walking DragonBones mecha
// (characters.js), a burst of sparks wherever a mouse button is pressed, and over it all a title
// and a status line drawn by the canvas (hud.js). Each frame only moves nodes (their position,
// turn, scale and opacity) and renders through the flow, which also steps the characters'
// animations.
var kit = requireModule("renderkit");
var characters = requireModule("characters");
var hud = requireModule("hud");

var PETALS = 12, SPARKS = 96;
var TOP = [0.05, 0.07, 0.18, 1], BOTTOM = [0.22, 0.08, 0.26, 1];

var world = new kit.World({ width: window.innerWidth, height: window.innerHeight, capacity: 6 + PETALS + SPARKS + hud.NODES });
var width = world.width, height = world.height;

function hue(h, alpha) {
    var k = function (n) { return (n + h * 6) % 6; };
    var f = function (n) { return 1 - Math.max(0, Math.min(k(n), 4 - k(n), 1)); };
    return [f(5), f(3), f(1), alpha];
}

// Background: a vertical gradient from night blue to dusk violet over the whole window.
var background = world.node(world.root, "background");
background.sprite(0, 0, width, height, [BOTTOM, BOTTOM, TOP, TOP]);

// The ring: twelve petals turning with it, each breathing at its own phase.
var ring = world.node(world.root, "ring");
ring.setPosition(width / 2, height / 2);
var petals = [];
for (var p = 0; p < PETALS; p++) {
    var petal = world.node(ring, "petal");
    petal.setRotation(p * Math.PI * 2 / PETALS);
    petal.sprite(40, -18, 150, 18, [[1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1]], { keepAlpha: true });
    petals.push(petal);
}

function paintPetal(petal, p, t) {
    var inner = hue((p / PETALS + t * 0.05) % 1, 0.95), outer = hue((p / PETALS + 0.3 + t * 0.05) % 1, 0.2);
    petal.setColors([inner, outer, inner, outer]);
}

var cast = new characters.Characters(world, world.root);

// Sparks: a fixed set of small nodes, hidden while not flying.
var sparks = [];
for (var s = 0; s < SPARKS; s++) {
    var spark = world.node(world.root, "spark");
    spark.sprite(-6, -6, 6, 6, [1, 1, 1, 1]);
    spark.hide();
    sparks.push({ node: spark, life: 0, x: 0, y: 0, vx: 0, vy: 0 });
}
var nextSpark = 0;

// Drawn last, over everything else.
var labels = new hud.Hud(world, world.root);

function burst(x, y) {
    for (var i = 0; i < 48; i++) {
        var k = sparks[nextSpark];
        nextSpark = (nextSpark + 1) % SPARKS;
        var angle = Math.random() * Math.PI * 2, speed = 60 + Math.random() * 240;
        k.x = x; k.y = y; k.vx = Math.cos(angle) * speed; k.vy = Math.sin(angle) * speed;
        k.life = 1;
        k.node.setColors(hue(Math.random(), 1));
        k.node.show();
    }
}

var lastNow = -1;
function draw(now) {
    var dt = lastNow < 0 ? 0 : Math.min((now - lastNow) / 1000, 0.1);
    lastNow = now;
    var t = now / 1000;

    ring.setRotation(t * 0.6);
    for (var p = 0; p < PETALS; p++) {
        petals[p].setScale((150 + 30 * Math.sin(t * 2 + p)) / 150, 1);
        paintPetal(petals[p], p, t);
    }

    for (var s = 0; s < SPARKS; s++) {
        var k = sparks[s];
        if (k.life <= 0) {
            continue;
        }
        k.life -= dt * 0.8;
        if (k.life <= 0) {
            k.node.hide();
            continue;
        }
        k.vy -= 300 * dt;
        k.x += k.vx * dt; k.y += k.vy * dt;
        k.node.setPosition(k.x, k.y);
        k.node.setScale(0.5 + 0.5 * k.life, 0.5 + 0.5 * k.life);
        k.node.setOpacity(k.life);
    }

    world.render(dt);
}

function resize(w, h) {
    width = w; height = h;
    world.setSize(w, h);
    background.setRect(0, 0, w, h);
    ring.setPosition(w / 2, h / 2);
    cast.place(w, h);
    labels.place(w, h);
}

function sparksAlive() {
    var alive = 0;
    for (var s = 0; s < SPARKS; s++) {
        alive += sparks[s].life > 0 ? 1 : 0;
    }
    return alive;
}

module.exports = {
    draw: draw,
    // Window events measure y from the top; the scene measures it from the bottom.
    burst: function (x, y) { burst(x, height - y); },
    resize: resize,
    sparksAlive: sparksAlive,
    setStatus: function (text) { labels.setStatus(text); },
};
