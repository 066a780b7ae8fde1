// The sample game's entry script: shows the runtime at work. It draws a small scene through the
// renderer's script classes (scene.js, built with renderkit.js), plays its sounds (sound.js),
// counts its launches in sys.localStorage, keeps a status line of the frame rate, the sparks in
// flight and the launch count, reports the frame rate once a second and echoes the input, resize
// and lifecycle events it receives; a mouse press also throws sparks from the pointer and plays a
// note.
console.log("Brannick sample game on " + __getOS() + " " + __getOSVersion() + ", language " +
    __getCurrentLanguage() + " (" + __getCurrentLanguageCode() + ")");
console.log("window " + window.innerWidth + "x" + window.innerHeight);

var scene = requireModule("scene");
var sound = requireModule("sound");

// The launch count lives in the key-value store, which keeps texts.
var LAUNCHES = "sample.launches";
var launches = (parseInt(sys.localStorage.getItem(LAUNCHES), 10) || 0) + 1;
sys.localStorage.setItem(LAUNCHES, String(launches));
console.log("sample: launch " + launches);

var sounds = new sound.Sounds();

// The status line is drawn again at most four times a second: each drawing uploads its canvas.
var STATUS_MS = 250;
var statusStart = -1, statusFrames = 0, fps = "--";
function updateStatus(now) {
    if (statusStart < 0) {
        statusStart = now;
    } else if (now - statusStart < STATUS_MS) {
        return;
    } else {
        fps = (statusFrames * 1000 / (now - statusStart)).toFixed(1);
        statusStart = now;
        statusFrames = 0;
    }
    scene.setStatus("fps " + fps + "    sparks " + scene.sparksAlive() + "    launch " + launches);
}

var framesThisSecond = 0;
var secondStart = -1;

window.gameTick = function (now) {
    statusFrames++;
    updateStatus(now);
    scene.draw(now);
    if (secondStart < 0) {
        secondStart = now;
        console.log("first tick after " + now.toFixed(1) + " ms");
    }
    framesThisSecond++;
    if (now - secondStart >= 1000) {
        console.log("frames per second: " + framesThisSecond);
        framesThisSecond = 0;
        secondStart = now;
    }
};

jsb.onMouseDown = function (event) {
    console.log("mouse down: button " + event.button + " at " + event.x + ", " + event.y);
    scene.burst(event.x, event.y);
    sounds.press(event.x, window.innerWidth);
};
jsb.onMouseUp = function (event) {
    console.log("mouse up: button " + event.button + " at " + event.x + ", " + event.y);
};
jsb.onMouseWheel = function (event) {
    console.log("mouse wheel: " + event.wheelDeltaX + ", " + event.wheelDeltaY);
};
jsb.onKeyDown = function (event) {
    var modifiers = (event.shiftKey ? " shift" : "") + (event.ctrlKey ? " ctrl" : "") +
        (event.altKey ? " alt" : "") + (event.metaKey ? " meta" : "");
    console.log("key down: " + event.keyCode + modifiers + (event.repeat ? " (repeat)" : ""));
};
jsb.onKeyUp = function (event) {
    console.log("key up: " + event.keyCode);
};
jsb.onResize = function (event) {
    console.log("resized to " + event.width + "x" + event.height);
    scene.resize(event.width, event.height);
};
jsb.onHide = function () {
    console.log("hidden");
    sounds.hide();
};
jsb.onShow = function () {
    console.log("shown");
    sounds.show();
};
