// The sample's two animated characters, each on a node of the scene: a Spine skeleton (a sprout
// swaying in the wind) and a DragonBones armature (mecha_1406 walking). The middleware draws them
// through their nodes' custom assemblers with the kit's textured effect, and the render flow ticks
// their animations. Page images load in the background; until a character's page is there its node
// draws nothing. A file that is missing or does not parse leaves that character out with one line
// saying so, and the rest of the scene runs on.
var SPROUT = {
    uuid: "sample/sprout",
    skeleton: "spine/sprout.json",
    atlas: "spine/sprout.atlas",
    pages: { "sprout.png": "spine/sprout.png" },
    animation: "sway",
};
var MECHA = {
    name: "mecha_1406",
    skeleton: "dragonbones/mecha_1406_ske.dbbin",
    atlas: "dragonbones/mecha_1406_tex.json",
    image: "dragonbones/mecha_1406_tex.png",
    animation: "walk",
};
var LOOP_FOREVER = 0;

var files = jsb.FileUtils.getInstance();

function leaveOut(what, reason) {
    console.log("sample: " + what + " is left out: " + reason);
}

// Runs a step of loading; an exception leaves the character out instead of ending the caller.
function attempt(what, step) {
    try {
        step();
    } catch (e) {
        leaveOut(what, String(e && e.stack || e));
    }
}

function missing(paths) {
    return paths.filter(function (path) { return !files.isFileExist(path); });
}

// A page image as a middleware texture, or null (with the reason given to fail).
function loadPage(world, path, index, done, fail) {
    jsb.loadImage(path, function (image) {
        var native = image && world.texture(image);
        if (!native) {
            return fail("the image " + path + " did not load");
        }
        var texture = new middleware.Texture2D();
        texture.setPixelsWide(image.width);
        texture.setPixelsHigh(image.height);
        texture.setRealTextureIndex(index);
        texture.setNativeTexture(native);
        done(texture);
    });
}

function Characters(world, parent) {
    this.sproutNode = world.node(parent, "sprout");
    this.sproutNode.customAssembler();
    this.mechaNode = world.node(parent, "mecha");
    this.mechaNode.customAssembler();
    this.sprout = null;
    this.mecha = null;
    this.textures = [];
    this.place(world.width, world.height);
    var self = this;
    attempt("the Spine skeleton " + SPROUT.skeleton, function () { self.loadSprout(world); });
    attempt("the DragonBones armature " + MECHA.skeleton, function () { self.loadMecha(world); });
}

// The sprout stands left of the ring, the mecha walks on the spot right of it.
Characters.prototype.place = function (width) {
    this.sproutNode.setPosition(150, 90);
    this.sproutNode.setScale(1.4, 1.4);
    this.mechaNode.setPosition(width - 180, 100);
    this.mechaNode.setScale(0.9, 0.9);
};

Characters.prototype.loadSprout = function (world) {
    var self = this, what = "the Spine skeleton " + SPROUT.skeleton;
    var absent = missing([SPROUT.skeleton, SPROUT.atlas]);
    if (absent.length) {
        return leaveOut(what, "no file " + absent.join(", "));
    }
    var pageNames = Object.keys(SPROUT.pages), textures = {}, waiting = pageNames.length;
    var fail = function (reason) { leaveOut(what, reason); };
    pageNames.forEach(function (page, i) {
        loadPage(world, SPROUT.pages[page], 10 + i, function (texture) {
            textures[page] = texture;
            self.textures.push(texture);
            if (--waiting === 0) {
                attempt(what, function () { self.showSprout(world, textures); });
            }
        }, fail);
    });
};

Characters.prototype.showSprout = function (world, textures) {
    var what = "the Spine skeleton " + SPROUT.skeleton;
    var data = spine.initSkeletonData(SPROUT.uuid, files.getStringFromFile(SPROUT.skeleton),
        files.getStringFromFile(SPROUT.atlas), textures, 1);
    if (!data) {
        return leaveOut(what, "its data did not parse");
    }
    var skeleton = new spine.SkeletonAnimation();
    skeleton.initWithUUID(SPROUT.uuid);
    if (!skeleton.setAnimation(0, SPROUT.animation, true)) {
        return leaveOut(what, "it has no animation \"" + SPROUT.animation + "\"");
    }
    skeleton.setEffect(world.texturedEffect());
    skeleton.bindNodeProxy(this.sproutNode.proxy);
    this.sprout = skeleton;
    console.log("sample: Spine skeleton " + SPROUT.skeleton + " plays \"" + SPROUT.animation + "\"");
};

Characters.prototype.loadMecha = function (world) {
    var self = this, what = "the DragonBones armature " + MECHA.skeleton;
    var absent = missing([MECHA.skeleton, MECHA.atlas, MECHA.image]);
    if (absent.length) {
        return leaveOut(what, "no file " + absent.join(", "));
    }
    loadPage(world, MECHA.image, 20, function (texture) {
        self.textures.push(texture);
        attempt(what, function () { self.showMecha(world, texture); });
    }, function (reason) { leaveOut(what, reason); });
};

Characters.prototype.showMecha = function (world, texture) {
    var what = "the DragonBones armature " + MECHA.skeleton;
    var factory = dragonBones.KLFactory.getInstance();
    if (!factory.parseDragonBonesDataByPath(MECHA.skeleton, MECHA.name)) {
        return leaveOut(what, "its data did not parse");
    }
    if (!factory.parseTextureAtlasData(files.getStringFromFile(MECHA.atlas), texture, MECHA.name)) {
        return leaveOut(what, "its atlas " + MECHA.atlas + " did not parse");
    }
    var display = factory.buildArmatureDisplay(MECHA.name, MECHA.name);
    if (!display) {
        return leaveOut(what, "it has no armature \"" + MECHA.name + "\"");
    }
    var armature = display.armature();
    if (!armature.getAnimation().play(MECHA.animation, LOOP_FOREVER)) {
        display.dispose();
        return leaveOut(what, "it has no animation \"" + MECHA.animation + "\"");
    }
    factory.add(armature);
    display.setEffect(world.texturedEffect());
    display.bindNodeProxy(this.mechaNode.proxy);
    this.mecha = display;
    console.log("sample: DragonBones armature " + MECHA.name + " plays \"" + MECHA.animation + "\"");
};

module.exports = {
    Characters: Characters,
};
