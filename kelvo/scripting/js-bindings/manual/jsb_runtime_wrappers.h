#pragma once
// The end of the pinned script wrappers of animation runtime objects, which native code frees or
// recycles without asking scripts, and of the records embedded in them. Main thread only.

// The wrapper bound to `native` leaves the native-pointer map at once and is unbound, unpinned and
// released now (or after the current garbage collection, at the next drain of the autorelease pool);
// later calls on it report "Invalid Native Object". Nothing for a pointer without a wrapper.
void jsb_end_runtime_wrapper(void *native);

// Notes the wrapped record at `record`, which lives inside `owner` (a matrix inside a bone), so that
// jsb_end_embedded_records(owner) ends its wrapper. A null owner notes nothing.
void jsb_note_embedded_record(void *owner, const void *record);

// Ends the wrappers of the records noted under `owner` and forgets them: the owner's memory is
// going away.
void jsb_end_embedded_records(void *owner);
