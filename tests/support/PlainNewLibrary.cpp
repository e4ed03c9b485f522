// A shared library that allocates through the plain operator new, standing in for
// a graphics driver's compiler; it links nothing of the engine, so its new is the
// program's own by the dynamic linker.
#include <cstddef>
#include <new>

extern "C" __attribute__((visibility("default"))) void* PlainNewLibraryAlloc(size_t size) {
  return ::operator new(size);
}

extern "C" __attribute__((visibility("default"))) void PlainNewLibraryFree(void* block) {
  ::operator delete(block);
}
