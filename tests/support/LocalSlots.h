#pragma once
// An input stream that sends nothing and plays every slot on the local player of
// the same number: rumble for any slot reaches a local pad.
#include "world/InputStream.h"

class LocalSlotsStream : public InputStream {
 public:
  bool IsReady() override { return true; }
  bool Produce(Array<InputMessage*>&) override { return true; }
  bool GetDeviceForPlayer(int* localIndex, int slot) override {
    *localIndex = slot;
    return true;
  }
};
