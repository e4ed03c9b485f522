/*
 * Brings up the audio kit from a SoundConfig and takes it down again. StartSoundKit allocates the
 * pool and creates the event system, then Start makes the kit calls in sequence and stops at the
 * first refusal it cannot work around. Such a refusal passes through Failed, which logs the step,
 * and StartSoundKit then hands the half-made record to StopSoundKit. A caller therefore gets
 * either a started kit or an empty record.
 */
#include "audio/SoundKitStartup.h"

#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/FileSystem.h"

namespace {

constexpr const char* kPlatformName = "Win";

// Answers false so that a failing step can log and leave Start in one statement.
bool Failed(paudio::EventSystem* kit, const char* step) {
  LOG_WARN(kLogCh_Sound, "sound not started: %s failed (%s)", step, kit->LastError().c_str());
  return false;
}

// Needs out->kit and the pool already set. On false it releases nothing; that is left to
// StartSoundKit.
bool Start(const SoundConfig& config, SoundKit* out) {
  paudio::EventSystem* kit = out->kit;
  if (kit->PoolMemory(out->pool, out->poolBytes) != paudio::kOk)
    return Failed(kit, "the memory pool");
  paudio::AdvancedSettings advanced;
  advanced.mpegCodecs = config.compressedCodecs;
  advanced.adpcmCodecs = config.adpcmCodecs;
  advanced.xmaCodecs = 0;
  if (kit->SetAdvancedSettings(advanced) != paudio::kOk)
    return Failed(kit, "the advanced settings");
  if (config.frameFlag6) kit->SetNoSoundOutput();  // a refusal leaves the output as it is

  int drivers = 0;
  if (kit->GetDriverCount(&drivers) != paudio::kOk) return Failed(kit, "the driver count");
  if (drivers == 0) {
    // No device: the event system still starts, on the null output, so cues
    // resolve and offline renders mix.
    if (kit->SetNoSoundOutput() != paudio::kOk) return Failed(kit, "the no-sound output");
  } else {
    uint32_t caps = 0;
    int mode = 0;
    if (kit->GetDriverCaps(0, &caps, &mode) != paudio::kOk)
      return Failed(kit, "driver 0's capabilities");
    if (kit->SetSpeakerMode(mode) != paudio::kOk) return Failed(kit, "the speaker mode");
    out->drivers = true;
    out->speakerMode = mode;
    // The larger buffer is asked for only when the driver reports emulation; otherwise the second
    // call is not made at all.
    if ((caps & paudio::kCaps_Emulated) && kit->SetDspBuffer(1024, 10) != paudio::kOk)
      return Failed(kit, "the DSP buffer");
    char name[256] = {};
    if (kit->GetDriverName(0, name, int(sizeof name)) != paudio::kOk)
      return Failed(kit, "driver 0's name");
    paudio::SoftwareFormat format;
    // A driver with this text in its name gets a fixed format, and the kit is not asked for its
    // own. Both branches then share the channel settings below.
    if (std::strstr(name, "SigmaTel")) {
      format.rate = 48000;
      format.sampleFormat = 5;
      format.resampler = 1;
    } else if (kit->GetSoftwareFormat(&format) != paudio::kOk) {
      return Failed(kit, "the software format");
    }
    format.outputChannels = 0;
    format.maxInputChannels = config.value6;
    if (kit->SetSoftwareFormat(format) != paudio::kOk) return Failed(kit, "the software format");
  }
  const uint32_t flags =
      paudio::kInit_RightHanded | (config.distantLowpass ? paudio::kInit_Occlusion : 0u);
  paudio::Result r = kit->Init(config.virtualChannels, flags, 6);
  if (r == paudio::kErr_OutputBuffer) {
    kit->SetSpeakerMode(2);
    r = kit->Init(config.virtualChannels, flags, 6);
  }
  if (r != paudio::kOk) return Failed(kit, "the event system");

  char folder[FileSystem::kMaxPath];
  std::snprintf(folder, sizeof folder, "%s/Audio/", kPlatformName);
  char resolved[FileSystem::kMaxPath];
  if (!FileSystem::ResolvePath(folder, resolved, sizeof resolved, FileSystem::kRoot_Read)) {
    LOG_WARN(kLogCh_Sound, "sound not started: the media path '%s' does not resolve", folder);
    return false;
  }
  out->mediaPath = resolved;
  // The resolved path drops its closing separator; put one back, only when missing.
  if (out->mediaPath.IsEmpty() || out->mediaPath.CStr()[out->mediaPath.Length() - 1] != '/')
    out->mediaPath += "/";
  if (kit->SetMediaPath(out->mediaPath.CStr()) != paudio::kOk) return Failed(kit, "the media path");
  if (kit->Set3DSettings(config.dopplerScale, 1.f, 1.f) != paudio::kOk)
    return Failed(kit, "the 3D settings");
  if (out->drivers && out->speakerMode >= 4 &&
      kit->Set3DSpeakerPosition(2, 0.f, 1.f, false) != paudio::kOk)
    return Failed(kit, "the centre speaker");
  // In bytes, with negative results held at 0 before the shift. A maximum of 64 MB and a buffer of
  // 16 MB give a ceiling of 67108864 and a trim of 50331648; a buffer larger than the maximum
  // gives a trim of 0.
  out->voiceCacheCeiling = uint64_t(std::max(0, config.voiceCacheMaxMB)) << 20;
  out->voiceCacheTrim = uint64_t(std::max(0, config.voiceCacheMaxMB - config.voiceCacheBufferMB))
                        << 20;
  if (kit->SetStreamBuffer(16384, 2) != paudio::kOk) return Failed(kit, "the stream buffer");
  return true;
}

}  // namespace

SoundKit StartSoundKit(const SoundConfig& config, const paudio::KitOptions& options) {
  SoundKit out;
  // Tested before anything is allocated, so the empty record can go back without clean-up.
  if (config.memoryMB <= 0 || config.virtualChannels <= 0) {
    LOG_ERROR(kLogCh_Sound, "sound not started: %d MB of memory and %d channels", config.memoryMB,
              config.virtualChannels);
    return out;
  }
  out.poolBytes = size_t(config.memoryMB) << 20;
  out.pool = AllocOrDie(out.poolBytes, 16, kMem_Sound);
  if (paudio::EventSystem::Create(options, &out.kit) != paudio::kOk) {
    LOG_ERROR(kLogCh_Sound, "sound not started: the event system could not be made");
    // The pool already exists here, while the kit pointer is still null; StopSoundKit copes with
    // either one missing.
    StopSoundKit(&out);
    return out;
  }
  if (!Start(config, &out)) StopSoundKit(&out);
  return out;
}

void StopSoundKit(SoundKit* kit) {
  // The kit goes before its pool, because it was given that block to work in and must not outlive
  // it.
  if (kit->kit) kit->kit->Release();
  if (kit->pool) MemoryManager::Instance().Free(kit->pool);
  *kit = SoundKit{};
}

// A null key is stored as an empty string, since passing null to %s is undefined.
void SoundConfig::SetProjectKey(const char* key) {
  // A key too long for the record is kept cut short, so it never matches.
  std::snprintf(projectKey, sizeof projectKey, "%s", key ? key : "");
}
