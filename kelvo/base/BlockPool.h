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
// bytes are not cleared.
void *take(std::size_t size);

// As take, with every byte 0: a block made anew comes from calloc, whose fresh pages are zero
// without being written.
void *takeCleared(std::size_t size);

// Keeps block (size bytes, from take or malloc; null is ignored) for a later take, or frees it. Only
// the sizes of the last few takes are kept: a block nobody asks for again (a decoded image) is freed.
void give(void *block, std::size_t size);

// The bytes held now, and dropping them all (at the end of a run, in tests). A script engine counts
// the bytes held as memory of its own, so that a block going from a collected object to the next
// one through the pool is no new memory to it.
std::size_t keptBytes();
void release();

} // namespace kelvo::block_pool
