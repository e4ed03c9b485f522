// Texture loading on the recording device (the CPU side: our calls, byte copies and
// checks): the texture type's ConstructObject of a munged 1024 x 1024 DXT1 with its
// full chain, and of a 512 x 512 8888 with mips, against a loader written for just
// these files, which reads the DDS header at fixed offsets and uploads each level.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/Array.h"
#include "core/KQApp.h"
#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/TextureRsMgr.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/MemFile.h"
#include "resources/TextureType.h"

namespace {

// The two inputs of a texture load: a header of nine 32-bit words (36 bytes), and a data stream
// holding a byte count followed by a whole DDS file. Both benchmarks read the same data stream.
struct Streams {
  std::vector<uint8_t> header, data;
};

// Appends v lowest byte first, whatever the host's byte order: 1024 becomes 00 04 00 00.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

// Builds both streams in memory for a square texture, so that no disk access gets into the timing.
Streams MakeStreams(TextureFormat format, uint32_t edge) {
  DdsImage image;
  image.format = format;
  image.width = image.height = edge;
  image.levels = FullMipChain(edge, edge, 0);
  std::vector<uint8_t> texels(image.TotalSize());
  // A cheap repeatable pattern: 7, 38, 69 and so on, wrapping at 256. As 31 is odd, each run of
  // 256 bytes holds every value once.
  for (size_t k = 0; k < texels.size(); ++k) texels[k] = uint8_t(k * 31 + 7);
  // The image only points at texels, which must stay alive until WriteDdsImage has run.
  image.data = texels.data();
  Array<uint8_t> dds;
  String error;
  WriteDdsImage(image, &dds, &error);
  Streams s;
  // Format, width, height and level count repeat what the DDS file says, so the two streams agree
  // with each other.
  for (uint32_t w : {0u, 0u, uint32_t(format), 0u, edge, edge, 0u, image.levels, 0x54787472u})
    Put32(&s.header, w);
  // The length prefix of the DDS bytes; TextureLoad_Peer steps over these four bytes.
  Put32(&s.data, dds.Count());
  s.data.insert(s.data.end(), dds.Data(), dds.Data() + dds.Count());
  return s;
}

// Owns the graphics manager on a recording device for one benchmark run. config and trace are
// handed over by address, so they must outlive the manager.
struct Device {
  pgpu::RecordingConfig config;
  pgpu::RecordingTrace trace;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  static pgpu::System* Make(void* self) {
    auto* d = static_cast<Device*>(self);
    return pgpu::CreateRecordingSystem(&d->config, &d->trace);
  }
  // The factory has to be registered before Create, which makes the device. If Create fails,
  // manager stays null and the benchmarks skip.
  Device() {
    trace.SetEnabled(false);
    pgpu::SetSystemFactory(&Make, this);
    RegisterGraphicsTypes();
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
  }
  // The manager goes first, while config and trace still exist; then the factory is cleared
  // because it points at this object. Deleting a null manager does nothing.
  ~Device() {
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
  }
};

TextureFormat FormatOf(int64_t arg) { return arg == 0 ? kTEXFMT_DXT1 : kTEXFMT_8888; }
uint32_t EdgeOf(int64_t arg) { return arg == 0 ? 1024 : 512; }

void TextureLoad_Ours(benchmark::State& state) {
  Device device;
  // Made once, outside the timing. The two MemFiles below are built over these vectors, so s has
  // to stay alive and unchanged throughout the loop.
  const Streams s = MakeStreams(FormatOf(state.range(0)), EdgeOf(state.range(0)));
  const Rs_Descriptor* type = InstallTextureResourceType();
  if (!device.manager || !type) {
    state.SkipWithError("no device");
    return;
  }
  RsManager* manager = type->GetManager();
  MemFile header("header", s.header.data(), uint32_t(s.header.size()), true);
  MemFile data("data", s.data.data(), uint32_t(s.data.size()), true);
  Array<MemFile*> parts;
  parts.Add(&data);
  for (auto _ : state) {
    void* texture =
        manager->ConstructObject(nullptr, type, nullptr, nullptr, parts, nullptr, &header);
    if (!texture) {
      state.SkipWithError("refused");
      break;
    }
    // The texture is destroyed and the deferred releases are flushed in each iteration, so
    // textures don't pile up over the run. Freeing is thus timed here, as Release is in the peer.
    manager->DeleteObject(type, texture);
    device.manager->FlushDeferredReleases();
  }
  // Counts the whole data stream, with its length prefix and DDS header, just as the peer does, so
  // the two rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.data.size()));
}

// Knows its files: the DDS header's height, width and level count at fixed offsets,
// the texels right after the 128 header bytes, tightly packed level after level.
void TextureLoad_Peer(benchmark::State& state) {
  Device device;
  const TextureFormat format = FormatOf(state.range(0));
  const Streams s = MakeStreams(format, EdgeOf(state.range(0)));
  pgpu::Device* gpu = device.manager ? device.manager->GetDevice() : nullptr;
  if (!gpu) {
    state.SkipWithError("no device");
    return;
  }
  const pgpu::Format gpuFormat = TextureFormatToD3D(format);
  for (auto _ : state) {
    const uint8_t* dds = s.data.data() + 4;
    uint32_t height, width, levels;
    // Offsets count from the start of the file, magic number included: height at 12, width at 16,
    // level count at 28. memcpy avoids reading a uint32_t through a byte pointer.
    memcpy(&height, dds + 12, 4);
    memcpy(&width, dds + 16, 4);
    memcpy(&levels, dds + 28, 4);
    pgpu::Texture* texture = nullptr;
    if (pgpu::Failed(gpu->CreateTexture(width, height, levels, 0, gpuFormat, pgpu::kPool_Managed,
                                        &texture))) {
      state.SkipWithError("refused");
      break;
    }
    const uint8_t* at = dds + 128;
    for (uint32_t level = 0; level < levels; ++level) {
      // A side never falls below 1, which matters once one side of a mip chain has shifted down to
      // 0.
      const uint32_t w = width >> level ? width >> level : 1;
      const uint32_t h = height >> level ? height >> level : 1;
      const size_t row = RowBytes(format, w);
      // Block formats store one row for every four texel rows, rounded up: 1024 texel rows make
      // 256 block rows, and a level 1 or 2 high still has one.
      const uint32_t rows = IsBlockFormat(format) ? (h + 3) / 4 : h;
      pgpu::LockedRect rect{};
      texture->LockRect(0, level, &rect, 0);
      // Copied row by row because the locked level's pitch may be larger than the packed row in
      // the file.
      for (uint32_t r = 0; r < rows; ++r)
        memcpy(static_cast<uint8_t*>(rect.bits) + size_t(r) * size_t(rect.pitch), at + r * row,
               row);
      texture->UnlockRect(0, level);
      // Levels follow each other without padding, so the next one starts right after the bytes
      // just copied.
      at += row * rows;
    }
    texture->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.data.size()));
}

}  // namespace

// Argument 0: 1024 x 1024 DXT1, full chain; 1: 512 x 512 8888, full chain.
BENCHMARK(TextureLoad_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextureLoad_Peer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
