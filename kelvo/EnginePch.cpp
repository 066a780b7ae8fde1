// The object library that makes the engine's precompiled header needs one source of its own.
