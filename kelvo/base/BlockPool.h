#pragma once
// Large malloc blocks kept for reuse: a block given back is held, up to a bound, instead of freed, so
// that the next request of its size gets memory that is mapped and faulted in already (faulting in a
// fresh 4 MiB block costs more than writing it). Every block is a plain malloc block whichever way
// it goes: a holder may free() it instead of giving it back. Any thread: V8 frees array buffers on
// threads of its own.
#include <cstddef>

namespace kelvo::block_pool {

// Blocks smaller than this are left to malloc, which reuses them from memory still in cache; keeping
// them here only sent malloc to colder memory (a fresh 256 x 64 label took twice as long).
constexpr std::size_t kMinBlockBytes = 1u << 20;
// What the pool holds at most, in bytes and blocks; giving more frees the blocks kept longest.
constexpr std::size_t kMaxKeptBytes = 64u << 20;
constexpr std::size_t kMaxKeptBlocks = 16;

// A kept block of exactly size bytes, else a new one from malloc; null when there is no memory. Its
// bytes are not cleared. counted: the block is to be counted as a script engine's external memory
// (see give), so a counted block serves first; otherwise one that is not.
void *take(std::size_t size, bool counted = false);

// As take, with every byte 0: a block made anew comes from calloc, whose fresh pages are zero
// without being written.
void *takeCleared(std::size_t size, bool counted = false);

// Keeps block (size bytes, from take or malloc; null is ignored) for a later take, or frees it. Only
// the sizes of the last few takes are kept: a block nobody asks for again (a decoded image) is freed.
// counted: the block's bytes are in a script engine's count of external memory (a canvas's bitmap)
// and stay there while the pool holds it, so that the next bitmap drawn into it is no new memory to
// the engine. Blocks of V8's own arrays are not: V8 takes their bytes back from its count itself.
void give(void *block, std::size_t size, bool counted = false);

// The bytes held now, those of them given as counted, and dropping them all (at the end of a run,
// in tests).
std::size_t keptBytes();
std::size_t countedBytes();
void release();

} // namespace kelvo::block_pool
