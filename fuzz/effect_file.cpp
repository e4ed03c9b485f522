// Any bytes as a compiled effect file on the recording device: refused whole or
// loaded, every entry's bindings must then point inside the file's sections; then the
// pass names and a context's parameter table are built and every entry is committed.
#include <cstdint>

#include "gfx/Effect.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "platform/gpu/RecordingDevice.h"

namespace {

// Loads the input into a registry, holds the loader's verdict against the separate checker's,
// looks through entries and parameters for indices out of range, then drives a render context over
// the result. Device() makes one recording device for the whole process and clears its trace on
// each call, so recorded calls do not pile up from run to run.
pgpu::Device* Device() {
  static pgpu::RecordingConfig config;
  static pgpu::RecordingTrace trace;
  static pgpu::Device* device = [] {
    pgpu::System* system = pgpu::CreateRecordingSystem(&config, &trace);
    pgpu::PresentParameters params{};
    params.backBufferWidth = params.backBufferHeight = 16;
    params.windowed = 1;
    pgpu::Device* d = nullptr;
    system->CreateDevice(0, pgpu::kDevType_Hal, nullptr, pgpu::kCreate_HardwareVertexProcessing,
                         &params, &d);
    return d;
  }();
  trace.Clear();
  return device;
}

void Touch(const EffectBinding* bindings, uint32_t count, const EffectRegistry& registry) {
  for (uint32_t i = 0; i < count; ++i)
    if (bindings[i].parameterIndex >= registry.Parameters().size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EffectRegistry registry;
  const bool loaded = registry.LoadFile("fuzz.fxo", data, size, Device());
  // Loader and checker must agree both ways. There is no return on refusal, so the rest also runs
  // on whatever registry a refused file leaves.
  if (loaded != CheckEffectFile("fuzz.fxo", data, size).empty()) __builtin_trap();
  for (const ShaderEntry& e : registry.Entries()) {
    if (!e.pass) continue;
    // volatile keeps the reads from being optimised away, so the pass and name pointers are really
    // followed.
    volatile uint32_t sum = e.pass->renderStates[34];
    for (const char* c = e.name; *c; ++c) sum = sum + uint8_t(*c);
    Touch(e.vertexConstantBindings, e.vertexConstantBindingCount, registry);
    Touch(e.pixelConstantBindings, e.pixelConstantBindingCount, registry);
    Touch(e.samplerBindings, e.samplerBindingCount, registry);
  }
  for (const auto& p : registry.Parameters())
    if (p.record->type == kEffectParam_Sampler && p.record->samplerStateIndex != 0xFFFF &&
        p.record->samplerStateIndex >= registry.SamplerStates().size())
      __builtin_trap();

  static const bool names = (ShaderNameTable::Init(), true);
  (void)names;
  EffectNameTable table;
  BuildEffectNameTable(&table, registry);
  // Declared after the registry and table it points to, so it is destroyed before them.
  RenderContext context(nullptr, Device(), &registry, &table);
  const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const ShaderParameterDescriptor& d : kShaderParameters) {
    context.SetShaderRows(d, values, 4);
    context.SetShaderInt(d, 3);
  }
  for (const auto& [name, index] : table) {
    context.SetShaderName(name);
    context.SelectShader();
    if (context.selectedShader != index) __builtin_trap();
    context.CommitShader();
    context.Flush();
  }
  context.InvalidateShaderState();
  // Reaches entries by index, including those without a pass that the first loop skips; the table
  // fields are set by hand in place of selection by name.
  for (uint32_t i = 0; i < registry.Entries().size(); ++i) {
    context.FindShader(nullptr);
    context.table().hasCurrent = true;
    context.table().currentEntry = i;
    context.table().shadersSet = 0;
    context.CommitShader();
  }
  // Pass names point into this registry's bodies: forget them with it.
  ShaderNameTable::Init();
  return 0;
}
