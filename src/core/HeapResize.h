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
// it has), its contents kept. A block grows in place while its room lasts (a span
// cut from a region also over the free pages after it), else moves once to room
// for more growth: a heap block under 4 KB (a small block moves to one), a span
// from there on. Null, with the block untouched, for a small size, a pooled or a
// library's block or when the system has no room.
void* GrowBlock(size_t newSize, void* block);
