#pragma once
// Ends the script wrappers of Spine runtime objects when the runtime frees them. Main thread only.

// Installed as the runtime's dispose callback: the wrapper of the freed block leaves the
// native-pointer map at once, and is unbound and unpinned now (or after the current garbage
// collection, at the next drain of the autorelease pool).
void register_all_spine_manual_onObjectDestroyed(void *memory);

// Notes a wrapped runtime object that may live inside another one's block (a colour inside its
// slot): the hook ends its wrapper when the block around it is freed.
void jsb_spine_note_embedded(const void *object);

// Makes the hook above the runtime's dispose callback (idempotent).
void jsb_spine_install_wrapper_hook();

// Destroys the skeleton cache manager singleton (nothing when there is none). Its wrapper is unbound
// first: calls through it then report a missing object instead of reaching freed memory, and a
// manager made later at the same address gets a wrapper of its own.
void jsb_spine_destroy_cache_manager();
