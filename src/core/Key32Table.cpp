/*
 * A function-local static, so start-up initialisers elsewhere can call it too.
 */
#include "core/Key32Table.h"

Key32Table& GlobalKey32Table() {
  static Key32Table table(kMem_Container, 1);
  return table;
}
