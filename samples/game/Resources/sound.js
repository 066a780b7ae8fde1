// The sample's sounds, played through jsb.AudioEngine: a quiet chord that loops from the launch,
// paused while the window is minimised and resumed when it is restored, and a short note at each
// mouse press. The engine plays a file at a volume but neither pans nor pitches it, so the press
// picks one of five notes of a scale by where it lands: the further right, the higher. A sound
// whose file is missing is left out with one line saying so; the others play on. The files are
// made by ../make-sounds.py.
var BACKGROUND = "sounds/background.wav";
var NOTES = ["sounds/note-1.wav", "sounds/note-2.wav", "sounds/note-3.wav", "sounds/note-4.wav", "sounds/note-5.wav"];
var NO_AUDIO = -1;

var audio = jsb.AudioEngine;
var files = jsb.FileUtils.getInstance();

function leaveOut(path, reason) {
    console.log("sample: the sound " + path + " is left out: " + reason);
}

function present(path) {
    if (files.isFileExist(path)) {
        return true;
    }
    leaveOut(path, "no file " + path);
    return false;
}

function Sounds() {
    // A missing note leaves its place to its neighbours.
    this.notes = NOTES.filter(present);
    this.background = NO_AUDIO;
    if (present(BACKGROUND)) {
        this.background = audio.play2d(BACKGROUND, true, 0.8);
        if (this.background === NO_AUDIO) {
            leaveOut(BACKGROUND, "the audio engine did not play it");
        }
    }
}

// A press at x of a window width wide.
Sounds.prototype.press = function (x, width) {
    if (this.notes.length === 0) {
        return;
    }
    var k = Math.max(0, Math.min(this.notes.length - 1, Math.floor(x / width * this.notes.length)));
    audio.play2d(this.notes[k], false, 1);
};

Sounds.prototype.hide = function () {
    if (this.background !== NO_AUDIO) {
        audio.pause(this.background);
    }
};

Sounds.prototype.show = function () {
    if (this.background !== NO_AUDIO) {
        audio.resume(this.background);
    }
};

module.exports = {
    Sounds: Sounds,
};
