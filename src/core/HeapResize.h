#pragma once
// Resizing a block of the memory manager in place of a fresh block and a copy.
#include <cstddef>

// The block at newSize bytes, its contents kept, for a block the heap holds on its
// own (neither small nor with pages of its own) whose new size the heap would
// serve the same way: the heap extends it in place when the room after it is
// free, else moves it with one copy; size, alignment and category stay in its
// header and its category's tally follows. Null, with the block untouched, for
// any other block or size or when the heap has no room. (Moving the pages of a
// mapped block instead costs a system call and fresh pages on every growth, far
// more than the copy from pages the span cache keeps.)
void* ResizeHeapBlock(size_t newSize, void* block);

// For a block that is growing (a full array): the block at newSize bytes (more than
// it has), its contents kept. Heap-sized blocks go as ResizeHeapBlock; a block of
// the sizes with pages of their own grows in place when its span has room, else
// moves once to a span with room for more growth. Null, with the block untouched,
// for a pooled or a library's block or when the system has no room.
void* GrowBlock(size_t newSize, void* block);
