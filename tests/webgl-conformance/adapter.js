// Runs conformance cases inside brannick: a CommonJS loader for the bundled modules, node's path
// and Buffer as far as the cases use them, timers driven by gameTick on a virtual clock, a tape
// stand-in that counts assertions, and a WebGL-like context over __gl.

var __path = {
    join: function () { return __path.normalize(Array.prototype.join.call(arguments, '/')); },
    normalize: function (p) {
        var out = [];
        p.split('/').forEach(function (part, i) {
            if (part === '..') { out.pop(); } else if (part !== '.' && (part !== '' || i === 0)) { out.push(part); }
        });
        return out.join('/');
    },
    dirname: function (p) { var i = p.lastIndexOf('/'); return i < 0 ? '.' : p.slice(0, i); },
    basename: function (p) { return p.slice(p.lastIndexOf('/') + 1); },
    extname: function (p) { var b = __path.basename(p), i = b.lastIndexOf('.'); return i <= 0 ? '' : b.slice(i); },
};
__path.posix = __path;

function Buffer(text, encoding) {
    if (!(this instanceof Buffer)) { return new Buffer(text, encoding); }
    this._text = encoding === 'base64' ? __decodeBase64(text) : String(text);
}
Buffer.prototype.toString = function () { return this._text; };
function __decodeBase64(text) {
    var alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/', bytes = [], bits = 0, value = 0;
    for (var i = 0; i < text.length; ++i) {
        var c = alphabet.indexOf(text.charAt(i));
        if (c < 0) { continue; }
        value = (value << 6) | c; bits += 6;
        if (bits >= 8) { bits -= 8; bytes.push((value >> bits) & 0xFF); }
    }
    var s = '';
    for (var k = 0; k < bytes.length; k += 4096) { s += String.fromCharCode.apply(null, bytes.slice(k, k + 4096)); }
    try { return decodeURIComponent(escape(s)); } catch (e) { return s; }
}

var __cache = [];
function __load(id) {
    if (__cache[id]) { return __cache[id].exports; }
    var entry = __MODULES[id], module = { exports: {} };
    __cache[id] = module;
    entry[1].call(module.exports, module, module.exports, function (request) {
        var target = entry[0][request];
        return target === 'path' ? __path : __load(target);
    });
    return module.exports;
}

// Timers on a virtual clock: each frame runs what is due, moving the clock to the next timer, for
// up to 20 ms of real time.
var __timers = [], __nextTimer = 1, __clock = 0, __onError = null;
function __addTimer(fn, ms, args, repeat) {
    var id = __nextTimer++;
    __timers.push({ id: id, due: __clock + Math.max(+ms || 0, 0), fn: fn, args: args, repeat: repeat ? Math.max(+ms || 0, 1) : 0 });
    return id;
}
setTimeout = function (fn, ms) { return __addTimer(fn, ms, Array.prototype.slice.call(arguments, 2), false); };
setInterval = function (fn, ms) { return __addTimer(fn, ms, Array.prototype.slice.call(arguments, 2), true); };
clearTimeout = clearInterval = function (id) { __timers = __timers.filter(function (t) { return t.id !== id; }); };
requestAnimationFrame = function (fn) { return setTimeout(function () { fn(__clock); }, 16); };
cancelAnimationFrame = clearTimeout;
window.gameTick = function () {
    var until = Date.now() + 20;
    while (__timers.length > 0 && Date.now() < until) {
        var next = 0;
        for (var i = 1; i < __timers.length; ++i) { if (__timers[i].due < __timers[next].due) { next = i; } }
        var t = __timers[next];
        __clock = Math.max(__clock, t.due);
        if (t.repeat) { t.due = __clock + t.repeat; } else { __timers.splice(next, 1); }
        try {
            typeof t.fn === 'function' ? t.fn.apply(null, t.args) : eval(String(t.fn));
        } catch (e) {
            if (__onError) { __onError(e); }
        }
    }
};

function __makeTape(done) {
    var passes = 0, fails = 0, ended = false, first = '';
    function fail(message) { ++fails; if (!first) { first = String(message); } }
    function check(ok, message) { if (ok) { ++passes; } else { fail(message); } }
    function same(a, b) { try { return JSON.stringify(a) === JSON.stringify(b); } catch (e) { return a === b; } }
    var t = {
        ok: check, assert: check, true: check,
        notOk: function (v, m) { check(!v, m); }, false: function (v, m) { check(!v, m); },
        equal: function (a, b, m) { check(a === b, m); }, notEqual: function (a, b, m) { check(a !== b, m); },
        deepEqual: function (a, b, m) { check(same(a, b), m); }, notDeepEqual: function (a, b, m) { check(!same(a, b), m); },
        pass: function () { ++passes; }, fail: fail,
        error: function (e, m) { check(!e, m || e); }, comment: function () {}, plan: function () {},
        end: function () { if (!ended) { ended = true; done(passes, fails, first); } },
    };
    t.equals = t.strictEqual = t.isEqual = t.equal;
    t.ifError = t.ifErr = t.error;
    t.same = t.deepEquals = t.deepEqual;
    return t;
}

var __C = __CONSTANTS;
var __unpackAlignment = 4;

function __resetState(gl, w, h) {
    gl.bindFramebuffer(__C.FRAMEBUFFER, null); gl.bindRenderbuffer(__C.RENDERBUFFER, null); gl.useProgram(null);
    for (var u = 15; u >= 0; --u) {
        gl.activeTexture(__C.TEXTURE0 + u); gl.bindTexture(__C.TEXTURE_2D, null); gl.bindTexture(__C.TEXTURE_CUBE_MAP, null);
    }
    gl.bindBuffer(__C.ARRAY_BUFFER, null); gl.bindBuffer(__C.ELEMENT_ARRAY_BUFFER, null);
    for (var i = 0; i < 16; ++i) { gl.disableVertexAttribArray(i); gl.vertexAttrib4f(i, 0, 0, 0, 1); }
    ['BLEND', 'CULL_FACE', 'DEPTH_TEST', 'POLYGON_OFFSET_FILL', 'SAMPLE_ALPHA_TO_COVERAGE', 'SAMPLE_COVERAGE',
     'SCISSOR_TEST', 'STENCIL_TEST'].forEach(function (cap) { gl.disable(__C[cap]); });
    gl.enable(__C.DITHER);
    gl.blendColor(0, 0, 0, 0); gl.blendEquation(__C.FUNC_ADD); gl.blendFunc(__C.ONE, __C.ZERO);
    gl.clearColor(0, 0, 0, 0); gl.clearDepth(1); gl.clearStencil(0); gl.colorMask(true, true, true, true);
    gl.cullFace(__C.BACK); gl.depthFunc(__C.LESS); gl.depthMask(true); gl.depthRange(0, 1); gl.frontFace(__C.CCW);
    gl.lineWidth(1); gl.polygonOffset(0, 0); gl.sampleCoverage(1, false);
    gl.stencilFunc(__C.ALWAYS, 0, 0xFFFFFFFF); gl.stencilMask(0xFFFFFFFF); gl.stencilOp(__C.KEEP, __C.KEEP, __C.KEEP);
    gl.scissor(0, 0, w, h); gl.viewport(0, 0, w, h);
    gl.pixelStorei(__C.PACK_ALIGNMENT, 4); gl.pixelStorei(__C.UNPACK_ALIGNMENT, 4);
    gl.pixelStorei(__C.UNPACK_FLIP_Y_WEBGL, 0); gl.pixelStorei(__C.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
    __unpackAlignment = 4;
    gl.clear(__C.COLOR_BUFFER_BIT | __C.DEPTH_BUFFER_BIT | __C.STENCIL_BUFFER_BIT);
    while (gl.getError() !== 0) {}
}

// Pixels of an image-like source (ImageData, a canvas with a 2D context's data), else none.
function __sourcePixels(source) {
    if (source && source.data && source.width >= 0) { return source.data; }
    return null;
}

// The drawing buffer is no larger than GL can address: a larger canvas gets the largest buffer.
var __maxSize = null;
function __drawingBufferSize(width, height) {
    if (!__maxSize) { __maxSize = __gl.getParameter(__C.MAX_VIEWPORT_DIMS); }
    // Canvas sizes may arrive as text (attributes); GL takes numbers.
    var w = Math.floor(+width) || 300, h = Math.floor(+height) || 150;
    return [Math.max(1, Math.min(w, __maxSize[0])), Math.max(1, Math.min(h, __maxSize[1]))];
}

function __createContext(width, height) {
    var size = __drawingBufferSize(width, height), w = size[0], h = size[1];
    // Cases tell a WebGL context from a 2D one with instanceof.
    var gl = Object.create(WebGLRenderingContext.prototype);
    for (var name in __C) { gl[name] = __C[name]; }
    for (var key in __gl) { if (typeof __gl[key] === 'function') { gl[key] = __gl[key].bind(__gl); } }
    gl.drawingBufferWidth = w;
    gl.drawingBufferHeight = h;
    gl.getExtension = function () { return null; };
    gl.getSupportedExtensions = function () { return []; };
    gl.isContextLost = function () { return false; };
    gl.getContextAttributes = function () {
        return { alpha: true, depth: true, stencil: false, antialias: false, premultipliedAlpha: true,
                 preserveDrawingBuffer: false, failIfMajorPerformanceCaveat: false };
    };
    gl.resize = function (nw, nh) {
        var resized = __drawingBufferSize(nw, nh);
        gl.drawingBufferWidth = resized[0];
        gl.drawingBufferHeight = resized[1];
    };
    gl.pixelStorei = function (pname, param) {
        if (pname === __C.UNPACK_ALIGNMENT && (param === 1 || param === 2 || param === 4 || param === 8)) {
            __unpackAlignment = param;
        }
        return __gl.pixelStorei(pname, param);
    };
    gl.texImage2D = function (target, level, internalformat, a, b, c, d, e, f) {
        if (arguments.length >= 9) {
            return __gl.texImage2D(target, level, internalformat, a, b, c, d, e, f, __unpackAlignment);
        }
        var source = d, pixels = __sourcePixels(source);
        var sw = source ? source.width | 0 : 0, sh = source ? source.height | 0 : 0;
        return __gl.texImage2D(target, level, internalformat, sw, sh, 0, a, b, pixels, 0);
    };
    gl.texSubImage2D = function (target, level, x, y, a, b, c, d, e) {
        if (arguments.length >= 9) {
            return __gl.texSubImage2D(target, level, x, y, a, b, c, d, e, __unpackAlignment);
        }
        var source = c, pixels = __sourcePixels(source);
        return __gl.texSubImage2D(target, level, x, y, source ? source.width | 0 : 0, source ? source.height | 0 : 0,
                                  a, b, pixels, 0);
    };
    // A null location names no uniform: GL ignores location -1.
    Object.keys(__gl).filter(function (k) { return /^uniform/.test(k); }).forEach(function (k) {
        gl[k] = function (location) {
            var args = Array.prototype.slice.call(arguments);
            if (location === null || location === undefined) { args[0] = -1; }
            return __gl[k].apply(__gl, args);
        };
    });
    __resetState(__gl, w, h);
    return gl;
}

function __runCases(group, cases, start) {
    var index = start;
    function next() {
        if (index >= cases.length) {
            console.log('GROUP DONE ' + group);
            close();
            return;
        }
        var entry = cases[index], caseIndex = index, finished = false;
        ++index;
        function done(passes, fails, first) {
            if (finished) { return; }
            finished = true;
            __onError = null;
            console.log('CASE ' + caseIndex + ' ' + entry[0] + ' ' + (fails === 0 ? 'passed' : 'failed') +
                        ' ' + passes + '/' + (passes + fails) + (first ? ' first failure: ' + first.slice(0, 200) : ''));
            __timers = [];
            setTimeout(next, 0);
        }
        var tape = __makeTape(done);
        __onError = function (e) { tape.fail('exception: ' + e); tape.end(); };
        try {
            __load(entry[1])({ tape: tape, createContext: __createContext });
        } catch (e) {
            tape.fail('exception: ' + e);
            tape.end();
        }
    }
    setTimeout(next, 0);
}
