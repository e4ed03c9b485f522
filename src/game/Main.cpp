#include <cstdio>

#include "core/Log.h"

int main() {
  Log::Init();
  return 0;
}
