// The runtime adapter, run before main.js at every start of the script engine.

(function () {
    // Native code keeps a script callback alive for as long as the object that owns it, by
    // registering the callback as a reference of that owner. The references live in a WeakMap, so
    // an owner that is collected lets go of its callbacks with it.
    var nativeRefs = new WeakMap();

    jsb.registerNativeRef = function (owner, target) {
        if (!owner || !target) {
            return;
        }
        var refs = nativeRefs.get(owner);
        if (!refs) {
            refs = [];
            nativeRefs.set(owner, refs);
        }
        if (refs.indexOf(target) < 0) {
            refs.push(target);
        }
    };

    jsb.unregisterNativeRef = function (owner, target) {
        if (!owner || !target) {
            return;
        }
        var refs = nativeRefs.get(owner);
        if (!refs) {
            return;
        }
        var index = refs.indexOf(target);
        if (index >= 0) {
            refs.splice(index, 1);
        }
        if (refs.length === 0) {
            nativeRefs.delete(owner);
        }
    };
})();
