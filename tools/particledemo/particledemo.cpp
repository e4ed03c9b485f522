// particledemo: particle system resources without a window: their derived values
// and sizes, their compiled form and its reader.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "particles/ParticleSizing.h"
#include "particles/ParticleSystemData.h"
#include "core/Thread.h"

namespace {

const char kUsage[] =
    "Usage: particledemo [--data DIR] VERB ...\n"
    "  info NAME        spawn count, average lifetime, samples, capacity and flags\n"
    "  roundtrip NAME   text, compiled, read back, compiled again: 'identical' or the difference\n"
    "  check FILE       reads a compiled form: 'ok', or the refusal (exit 1)\n"
    "  compile          writes every system's compiled form under Win/Munged/Particles\n"
    "NAME is a path under the data folder without its extension (Particles/Spark).\n"
    "Example: particledemo info Particles/Spark\n";

const char* const kSystems[] = {
    "Particles/Spark",       "Particles/Dust",          "Particles/Smoke",
    "Particles/Trail",       "Particles/Test/Rate10",   "Particles/Test/Life2",
    "Particles/Test/Goal",   "Particles/Test/Skeleton", "Particles/Test/Ragdoll",
    "Particles/Test/Spline", "Particles/Test/Skydome"};

std::string g_data = ENGINE_DATA_DIR;

std::string TextPath(const std::string& name) { return g_data + "/" + name + ".Prtcl"; }
std::string CompiledPath(const std::string& name) {
  return g_data + "/Win/Munged/" + name + ".Prtcl~c";
}

std::unique_ptr<ParticleSystemData> LoadText(const std::string& name) {
  std::string text;
  const std::string path = TextPath(name);
  if (!tool::ReadInputFile(path.c_str(), &text)) return nullptr;
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), path.c_str()));
}

int Info(const std::string& name) {
  auto data = LoadText(name);
  if (!data) return tool::Fail("%s was not read", name.c_str());
  const uint32_t flags = ParticleDataFlags(*data);
  const ParticleCycle cycle = ParticleCycleOf(*data, 1.0f);
  const uint16_t capacity =
      ComputeParticleCapacity(*data, cycle.duration, 1.0f, (flags & kPSF_Ribbon) ? 64 : 48);
  std::printf("spawn count %g avg lifetime %g samples %u capacity %u flags 0x%x\n",
              double(data->_SpawnCount), double(data->_AvgLifetime), data->LifetimeSamples(),
              unsigned(capacity), flags);
  return 0;
}

// The first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return long(i);
  return a.size() == b.size() ? -1 : long(n);
}

int Roundtrip(const std::string& name) {
  auto data = LoadText(name);
  if (!data) return tool::Fail("%s was not read", name.c_str());
  std::vector<uint8_t> first, second, third;
  WriteParticleSystemCompiled(*data, false, &first);
  std::unique_ptr<ParticleSystemData> back(
      ReadParticleSystemCompiled(first.data(), first.size(), name.c_str()));
  if (!back) return tool::Fail("%s: the compiled form was refused", name.c_str());
  WriteParticleSystemCompiled(*back, false, &second);
  // The text written from the read object, read again, compiles to the same bytes.
  const std::string text = WriteParticleSystemText(*back);
  std::unique_ptr<ParticleSystemData> again(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), name.c_str()));
  if (!again) return tool::Fail("%s: the written text was refused", name.c_str());
  WriteParticleSystemCompiled(*again, false, &third);
  const long d1 = FirstDifference(first, second), d2 = FirstDifference(first, third);
  if (d1 < 0 && d2 < 0) {
    std::printf("%s identical (%zu bytes)\n", name.c_str(), first.size());
    return 0;
  }
  std::printf("%s differs: compiled at byte %ld, text at byte %ld\n", name.c_str(), d1, d2);
  return 1;
}

int Check(const char* file) {
  std::string bytes;
  if (!tool::ReadInputFile(file, &bytes)) return 1;
  std::unique_ptr<ParticleSystemData> data(ReadParticleSystemCompiled(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file));
  if (!data) return 1;
  std::printf("ok\n");
  return 0;
}

// Written beside the target and renamed over it once complete and flushed.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  const std::string partial = path + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(partial.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(partial.c_str());
  return ok;
}

int Compile() {
  for (const char* name : kSystems) {
    auto data = LoadText(name);
    if (!data) return tool::Fail("%s was not read", name);
    std::vector<uint8_t> bytes;
    WriteParticleSystemCompiled(*data, false, &bytes);
    const std::string path = CompiledPath(name);
    if (!WriteWhole(path, bytes)) return tool::Fail("%s could not be written", path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("particledemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  tool::LogToStderr();
  int i = 1;
  if (i + 1 < argc && !std::strcmp(argv[i], "--data")) {
    g_data = argv[i + 1];
    i += 2;
    if (!tool::CheckFolder(g_data.c_str())) return 1;
  }
  if (i >= argc) return tool::BadUsage();
  const std::string verb = argv[i++];
  RegisterParticleSystemResource();
  if (verb == "compile" && i == argc) return Compile();
  if (i + 1 != argc) return tool::BadUsage();
  if (verb == "info") return Info(argv[i]);
  if (verb == "roundtrip") return Roundtrip(argv[i]);
  if (verb == "check") return Check(argv[i]);
  return tool::BadUsage();
}
