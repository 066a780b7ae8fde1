// Scenes for the renderer, built from script data: one unit of nodes whose arrays the node pool
// shares with native code, node proxies carrying SimpleSprite2D assemblers (coloured, or showing a
// texture) or custom ones that Spine and DragonBones draw through, effects described as assets, an orthographic camera showing
// one world unit per pixel with y up, and a render flow that draws the tree (and ticks the
// middleware). Coordinates are pixels from the bottom-left corner.
var FLOAT = 0x1406, UNSIGNED_BYTE = 0x1401;
var CLEAR_ALL = 1 | 2 | 4; // colour, depth, stencil

// Bits of a node's dirty word.
var LOCAL_TRANSFORM = 1 << 2, OPACITY = 1 << 5, RENDER = 1 << 7;
// Bits of an assembler's dirty word.
var ASSEMBLER_OPACITY = 1, ASSEMBLER_VERTICES = 2;
var NO_PARENT = 0xFFFFFFFF;

// Coloured sprites' vertices: a 2D position and four colour bytes (12 bytes); pictures add two
// texture coordinates between them (20 bytes).
var BYTES_PER_VERTEX = 12, PICTURE_BYTES_PER_VERTEX = 20;
var RGBA = 0x1908;
var TEXTURE_2D = 29; // the type code of a texture property
var QUAD_INDICES = [0, 1, 2, 1, 3, 2];

var SPRITE_PROGRAM = {
    id: 0,
    name: "sprite",
    vert: "attribute vec2 a_position;\n" +
        "attribute vec4 a_color;\n" +
        "uniform mat4 kl_matViewProj;\n" +
        "varying vec4 v_color;\n" +
        "void main() {\n" +
        "    v_color = a_color;\n" +
        "    gl_Position = kl_matViewProj * vec4(a_position, 0.0, 1.0);\n" +
        "}\n",
    frag: "precision mediump float;\n" +
        "varying vec4 v_color;\n" +
        "void main() { gl_FragColor = v_color; }\n",
    defines: [],
};

// What skeletons and armatures draw: the middleware's vertices (position, page coordinates, one
// colour) in their node's space unless batched, so the node's world matrix applies.
var TEXTURED_PROGRAM = {
    id: 1,
    name: "textured",
    vert: "attribute vec2 a_position;\n" +
        "attribute vec2 a_uv0;\n" +
        "attribute vec4 a_color;\n" +
        "uniform mat4 kl_matViewProj;\n" +
        "uniform mat4 kl_matWorld;\n" +
        "varying vec4 v_color;\n" +
        "varying vec2 v_uv;\n" +
        "void main() {\n" +
        "    v_color = a_color;\n" +
        "    v_uv = a_uv0;\n" +
        "    gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0);\n" +
        "}\n",
    frag: "precision mediump float;\n" +
        "uniform sampler2D texture;\n" +
        "varying vec4 v_color;\n" +
        "varying vec2 v_uv;\n" +
        "void main() { gl_FragColor = texture2D(texture, v_uv) * v_color; }\n",
    defines: [],
};

// A sprite showing a texture, tinted by its vertex colour: positions in world space, as for SPRITE_PROGRAM.
var PICTURE_PROGRAM = {
    id: 2,
    name: "picture",
    vert: "attribute vec2 a_position;\n" +
        "attribute vec2 a_uv0;\n" +
        "attribute vec4 a_color;\n" +
        "uniform mat4 kl_matViewProj;\n" +
        "varying vec4 v_color;\n" +
        "varying vec2 v_uv;\n" +
        "void main() {\n" +
        "    v_color = a_color;\n" +
        "    v_uv = a_uv0;\n" +
        "    gl_Position = kl_matViewProj * vec4(a_position, 0.0, 1.0);\n" +
        "}\n",
    frag: TEXTURED_PROGRAM.frag,
    defines: [],
};

function effectAsset(program) {
    return JSON.stringify({
        techniques: [{
            stages: ["opaque"],
            passes: [{ program: program, blendState: { targets: [{}] }, rasterizerState: { cullMode: 0 } }],
        }],
    });
}

function spriteEffectAsset() {
    return effectAsset("sprite");
}

// A colour as four bytes; components from 0 to 1.
function colorBytes(c) {
    return [Math.round(c[0] * 255), Math.round(c[1] * 255), Math.round(c[2] * 255),
        Math.round((c.length > 3 ? c[3] : 1) * 255)];
}

// options: width, height (pixels), capacity (nodes, default 128), frameBuffer (gfx.FrameBuffer to
// draw into instead of the window), clearColor ([r, g, b, a], default opaque black).
function World(options) {
    var width = options.width, height = options.height, capacity = options.capacity || 128;
    this.device = gfx.Device.getInstance();
    this.renderer = new renderer.ForwardRenderer();
    this.renderer.init(this.device, [SPRITE_PROGRAM, TEXTURED_PROGRAM, PICTURE_PROGRAM], null, width, height);
    this.format = new gfx.VertexFormatNative([
        { name: "a_position", type: FLOAT, num: 2 },
        { name: "a_color", type: UNSIGNED_BYTE, num: 4, normalize: true },
    ]);
    this.pictureFormat = new gfx.VertexFormatNative([
        { name: "a_position", type: FLOAT, num: 2 },
        { name: "a_uv0", type: FLOAT, num: 2 },
        { name: "a_color", type: UNSIGNED_BYTE, num: 4, normalize: true },
    ]);
    this.effects = 0;
    this.effect = this.makeEffect();

    this.scene = new renderer.Scene();
    this.camera = this.makeCamera(options.frameBuffer || null, options.clearColor || [0, 0, 0, 1]);
    this.setSize(width, height);
    this.scene.addCamera(this.camera);

    this.pool = new renderer.NodeMemPool();
    this.capacity = capacity;
    this.used = 0;
    var n = capacity;
    this.unit = {
        header: new Uint16Array([0, 1]), usage: new Uint32Array(n).fill(1 << 16),
        dirty: new Uint32Array(n), trs: new Float32Array(10 * n), local: new Float32Array(16 * n),
        world: new Float32Array(16 * n), parent: new Uint32Array(2 * n).fill(NO_PARENT), zOrder: new Int32Array(n),
        cullingMask: new Int32Array(n).fill(1), opacity: new Uint8Array(n).fill(255), is3D: new Uint8Array(n),
        node: new Float64Array(n), skew: new Float32Array(2 * n),
    };
    var u = this.unit;
    this.pool.updateCommonData(0, u.header, u.usage);
    this.pool.updateNodeData(0, u.dirty, u.trs, u.local, u.world, u.parent, u.zOrder, u.cullingMask, u.opacity,
        u.is3D, u.node, u.skew);
    this.flow = new renderer.RenderFlow(this.device, this.scene, this.renderer);
    this.root = this.node(null, "root");
}

// A new effect drawing with the sprite program (or the named one, with the given properties); each
// effect has a hash of its own.
World.prototype.makeEffect = function (program, properties) {
    var effect = new renderer.EffectNative();
    effect.init(effectAsset(program || "sprite"), properties || {}, []);
    effect.updateHash(++this.effects);
    return effect;
};

// The template a skeleton or armature copies for each run it draws; the copies get the run's page
// texture and blend.
World.prototype.texturedEffect = function () {
    return this.makeEffect("textured");
};

// A texture over an image as jsb.loadImage gives it (its pixel format with it): no mipmaps.
World.prototype.texture = function (image) {
    var texture = new gfx.Texture2D();
    var made = texture.init(this.device, {
        width: image.width, height: image.height, images: [image.data],
        glFormat: image.glFormat, glInternalFormat: image.glInternalFormat, glType: image.glType,
        premultiplyAlpha: false, mipmap: false, mipFilter: -1,
    });
    return made ? texture : null;
};

// A texture of RGBA bytes, rows from the top, that scripts draw into; it starts transparent.
World.prototype.canvasTexture = function (width, height) {
    var texture = new gfx.Texture2D();
    var made = texture.init(this.device, {
        width: width, height: height, images: [new Uint8Array(width * height * 4)],
        glFormat: RGBA, glInternalFormat: RGBA, glType: UNSIGNED_BYTE,
        premultiplyAlpha: false, mipmap: false, mipFilter: -1,
    });
    return made ? texture : null;
};

// Puts new RGBA bytes of the texture's whole size into it.
World.prototype.updateTexture = function (texture, width, height, pixels) {
    texture.updateImage({ image: pixels, width: width, height: height, level: 0, flipY: false, premultiplyAlpha: false });
};

World.prototype.makeCamera = function (frameBuffer, clearColor) {
    var camera = new renderer.Camera();
    camera.setType(1); // orthographic
    camera.setNear(1);
    camera.setFar(100);
    camera.setStages(["opaque"]);
    camera.setClearFlags(CLEAR_ALL);
    camera.setColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    if (frameBuffer) {
        camera.setFrameBuffer(frameBuffer);
    }
    return camera;
};

// Points a camera at the rectangle (0, 0)-(width, height).
World.prototype.frame = function (camera, width, height) {
    var world = new Float32Array(16);
    world[0] = world[5] = world[10] = world[15] = 1;
    world[12] = width / 2; world[13] = height / 2; world[14] = 10;
    camera.setOrthoHeight(height / 2);
    camera.setWorldMatrix(world);
};

World.prototype.setSize = function (width, height) {
    this.width = width;
    this.height = height;
    this.frame(this.camera, width, height);
};

// A node under the parent (null: a root), at the origin, unrotated, unscaled and visible.
World.prototype.node = function (parent, name) {
    if (this.used >= this.capacity) {
        throw new Error("renderkit: no room for another node");
    }
    var node = new Node(this, this.used++, name || "");
    if (parent) {
        this.unit.parent[2 * node.index] = 0;
        this.unit.parent[2 * node.index + 1] = parent.index;
    }
    node.proxy.notifyUpdateParent();
    return node;
};

// One frame through the render flow.
World.prototype.render = function (dt) {
    this.flow.render(this.root.proxy, dt || 0);
};

function Node(world, index, name) {
    this.world = world;
    this.index = index;
    this.proxy = new renderer.NodeProxy(0, index, name + "#" + index, name);
    this.trs = world.unit.trs.subarray(10 * index, 10 * index + 10);
    this.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1]);
    this.assembler = null;
    this.stride = BYTES_PER_VERTEX;
    this.colorOffset = 8;
    world.unit.dirty[index] |= LOCAL_TRANSFORM | OPACITY | RENDER;
}

Node.prototype.touch = function (bits) {
    this.world.unit.dirty[this.index] |= bits;
};

Node.prototype.setPosition = function (x, y) {
    this.trs[0] = x; this.trs[1] = y;
    this.touch(LOCAL_TRANSFORM);
};

// A turn about the axis out of the screen, counter-clockwise.
Node.prototype.setRotation = function (radians) {
    this.trs[5] = Math.sin(radians / 2); this.trs[6] = Math.cos(radians / 2);
    this.touch(LOCAL_TRANSFORM);
};

Node.prototype.setScale = function (sx, sy) {
    this.trs[7] = sx; this.trs[8] = sy;
    this.touch(LOCAL_TRANSFORM);
};

// From 0 (not drawn) to 1; the node's sprite takes it as its vertices' alpha.
Node.prototype.setOpacity = function (value) {
    this.world.unit.opacity[this.index] = Math.max(0, Math.min(255, Math.round(value * 255)));
    this.touch(OPACITY);
};

Node.prototype.hide = function () { this.proxy.disableVisit(); };
Node.prototype.show = function () { this.proxy.enableVisit(); };

// A SimpleSprite2D over the local rectangle (x0, y0)-(x1, y1). colors: one [r, g, b, a] for the
// whole quad or four, for the corners (x0, y0), (x1, y0), (x0, y1), (x1, y1). With keepAlpha the
// corners keep their own alpha instead of the node's opacity.
Node.prototype.sprite = function (x0, y0, x1, y1, colors, options) {
    options = options || {};
    return this.quad(x0, y0, x1, y1, colors, BYTES_PER_VERTEX, 8, this.world.format, options.effect || this.world.effect,
        options.keepAlpha);
};

// A SimpleSprite2D showing the whole texture over the local rectangle (x0, y0)-(x1, y1), its top row
// at y1, in its own colours (times the node's opacity).
Node.prototype.picture = function (x0, y0, x1, y1, texture) {
    var effect = this.world.makeEffect("picture", { texture: { type: TEXTURE_2D, size: 1, value: texture } });
    var sprite = this.quad(x0, y0, x1, y1, [1, 1, 1, 1], PICTURE_BYTES_PER_VERTEX, 16, this.world.pictureFormat, effect);
    var uv = [0, 1, 1, 1, 0, 0, 1, 0];
    for (var k = 0; k < 4; k++) {
        this.vertices.set(uv.slice(2 * k, 2 * k + 2), k * PICTURE_BYTES_PER_VERTEX / 4 + 2);
    }
    this.texture = texture;
    return sprite;
};

Node.prototype.quad = function (x0, y0, x1, y1, colors, stride, colorOffset, format, effect, keepAlpha) {
    var bytes = new ArrayBuffer(4 * stride);
    var sprite = new renderer.SimpleSprite2D();
    this.stride = stride;
    this.colorOffset = colorOffset;
    this.vertices = new Float32Array(bytes);
    this.colors = new Uint8Array(bytes);
    this.local = new Float32Array([x0, y0, x1, y1]);
    this.assemblerDirty = new Uint32Array([ASSEMBLER_OPACITY | ASSEMBLER_VERTICES]);
    this.setColors(colors);
    var data = new renderer.RenderDataList();
    data.updateMesh(0, this.vertices, new Uint16Array(QUAD_INDICES));
    sprite.setDirty(this.assemblerDirty);
    sprite.setLocalData(this.local);
    sprite.setVertexFormat(format);
    sprite.setRenderDataList(data);
    sprite.updateEffect(0, effect);
    if (keepAlpha) {
        sprite.ignoreOpacityFlag();
    }
    this.proxy.setAssembler(sprite);
    this.assembler = sprite;
    this.renderData = data;
    return sprite;
};

// A custom assembler that middleware objects bound to this node's proxy fill each frame.
Node.prototype.customAssembler = function () {
    var assembler = new renderer.CustomAssembler();
    this.proxy.setAssembler(assembler);
    this.assembler = assembler;
    return assembler;
};

Node.prototype.setColors = function (colors) {
    var four = colors.length === 4 && typeof colors[0] !== "number" ? colors : [colors, colors, colors, colors];
    for (var k = 0; k < 4; k++) {
        this.colors.set(colorBytes(four[k]), k * this.stride + this.colorOffset);
    }
};

// The sprite's rectangle changes; its vertices are made again.
Node.prototype.setRect = function (x0, y0, x1, y1) {
    this.local.set([x0, y0, x1, y1]);
    this.assemblerDirty[0] |= ASSEMBLER_VERTICES;
};

module.exports = {
    World: World,
    SPRITE_PROGRAM: SPRITE_PROGRAM,
    spriteEffectAsset: spriteEffectAsset,
};
