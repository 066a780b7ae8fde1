// The sample's text: a title and a status line, each drawn by the engine's canvas
// (jsb.CanvasRenderingContext2D) and shown as a picture sprite of the scene. A canvas hands its
// pixels to the script after each drawing call; those go into the label's texture. The title
// uses the sample's own font (fonts/brannick-sans.ttf, loaded with jsb.loadFont); when that is
// missing it is left out with one line saying so, and the canvas draws the title in its default
// family instead.
var FONT = { name: "BrannickSans", file: "fonts/brannick-sans.ttf" };

var files = jsb.FileUtils.getInstance();

// Registers the sample's font; the canvas then finds it under FONT.name. False when it is missing.
function loadFont() {
    var why = null;
    if (!files.isFileExist(FONT.file)) {
        why = "no file " + FONT.file;
    } else if (!jsb.loadFont(FONT.name, "url('" + FONT.file + "')")) {
        why = "it did not load";
    }
    if (why) {
        console.log("sample: the font " + FONT.file + " is left out: " + why);
    }
    return !why;
}

// A canvas of width x height pixels shown on a node of the world, its bottom left corner at (x, y).
function Label(world, parent, name, width, height, x, y) {
    this.width = width;
    this.height = height;
    this.text = null;
    this.canvas = new jsb.CanvasRenderingContext2D(width, height);
    this.texture = world.canvasTexture(width, height);
    this.node = world.node(parent, name);
    this.node.setPosition(x, y);
    this.node.picture(0, 0, width, height, this.texture);
    var self = this;
    this.canvas._setCanvasBufferUpdatedCallback(function (pixels) {
        world.updateTexture(self.texture, self.width, self.height, pixels);
    });
}

// Draws the text once, in the given CSS font and colour, centred or from the left edge.
Label.prototype.show = function (text, font, color, centred) {
    if (text === this.text) {
        return;
    }
    this.text = text;
    var c = this.canvas;
    c.font = font;
    c.fillStyle = color;
    c.textAlign = centred ? "center" : "left";
    c.textBaseline = "middle";
    c.clearRect(0, 0, this.width, this.height);
    c.fillText(text, centred ? this.width / 2 : 0, this.height / 2);
};

// The title across the top of the window and the status line at its bottom left.
function Hud(world, parent) {
    loadFont();
    this.title = new Label(world, parent, "title", 640, 56, 0, 0);
    this.status = new Label(world, parent, "status", 480, 28, 0, 0);
    this.place(world.width, world.height);
    this.title.show("Brannick", "bold 40px " + FONT.name, "#f6e7b8", true);
}

Hud.prototype.place = function (width, height) {
    this.title.node.setPosition(Math.round((width - this.title.width) / 2), height - 70);
    this.status.node.setPosition(16, 10);
};

// The status line; drawn again only when its text changes.
Hud.prototype.setStatus = function (text) {
    this.status.show(text, "18px Arial", "#d8e4ff", false);
};

module.exports = {
    Hud: Hud,
    NODES: 2,
};
