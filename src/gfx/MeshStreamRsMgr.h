#pragma once
// The base of the managers whose resources are read from munged mesh streams
// (meshes, instance vertex data): ready while a graphics device exists, made only
// by construction, read into the mesh read buffers, and deleted as their type.
#include "gfx/MeshFile.h"
#include "resources/RsManager.h"

// True while a graphics device exists.
bool GraphicsDeviceExists();
// On the device-owner thread, lets the resource heap issue pending work first, so a
// wait for a load can end.
void FlushResourceHeapForWait();

template <class T>
class MeshStreamRsMgr : public RsManager {
 public:
  bool IsReady() override { return GraphicsDeviceExists(); }
  void* CreateObject(const Rs_Descriptor*) override { return nullptr; }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  void AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                        RsReadBuffers* out) override {
    AllocMeshReadBuffer(objectSize, out);
  }
  void FreeReadBuffers(RsReadBuffers* buffers) override { FreeMeshReadBuffers(buffers); }
  void OnWaitForLoad(const RsHandle*, const Rs_Descriptor*) override { FlushResourceHeapForWait(); }
};
