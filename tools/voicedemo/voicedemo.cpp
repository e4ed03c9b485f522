// voicedemo: the demo's line codes, string tables, stories and voice banks
// through the language manager and the voice cache, over the audio kit's
// offline output: line records per language, a line spoken into a WAV with its
// bleeps, one bank's metadata checked, and the simulation's line table.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ToolCli.h"
#include "audio/AudioBankData.h"
#include "audio/LanguageManager.h"
#include "audio/SoundManager.h"
#include "audio/VoiceCache.h"
#include "core/LineCode.h"
#include "core/Thread.h"
#include "reflect/EnumRegistry.h"
#include "reflect/TextInputDataStream.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"

namespace {

// The output forms quoted here repeat the format strings in Lines, Cache and SimTable by hand, so
// a change to either has to be made in both.
const char kUsage[] =
    "Usage: voicedemo lines [--text L] [--audio L] CODE... [--root ROOT]\n"
    "       voicedemo say CODE [--bleep on|off] [--span FROM TO --band LO HI]\n"
    "                     --out X.wav [--root ROOT]\n"
    "       voicedemo cache --max MB [--buffer MB] SCRIPT [--root ROOT]\n"
    "       voicedemo bank FILE.WvDta\n"
    "       voicedemo simtable [--audio L] [--sound on|off] [--root ROOT]\n"
    "  The demo's stories (data/Unmunged/StringTable) and voice banks (ROOT, the\n"
    "  build's audio folder unless given) under the language manager, English\n"
    "  first. lines sets the text or audio language (L: enUS, frFR, ...) and\n"
    "  prints \"CODE text \\\"T\\\" cue C gain G duration D\" per line; a language\n"
    "  not offered prints \"text L false\" and exits 1. say plays the line offline\n"
    "  (bleeping its marked spans with --bleep on) into a 16-bit stereo WAV, and\n"
    "  with --span and --band prints the band's share of the span's energy. bank\n"
    "  checks one bank's wave data with the .WvCue beside it: \"ok\", or the\n"
    "  refusal and exit 1. cache runs a SCRIPT of \"MS CODE\" and \"MS update\" lines\n"
    "  against a cache of MB megabytes (trimming to MB - buffer each update) and\n"
    "  prints \"acquire CODE bytes B used U\" (B 0: refused) and \"evict CODE\".\n"
    "  simtable prints \"sim lines N digest H\" of the\n"
    "  simulation's line table, filled before any switch to L.\n"
    "Example: voicedemo lines --text frFR DEMO_GREET DEMO_ONLYEN\n";

// An empty text or audio leaves the English that Start chose. The span and band start out as empty
// ranges (from equals to, low equals high), and that is how Say knows not to measure; giving
// --span without --band therefore prints no share. A maxMB of -1 means --max was not given, which
// Cache refuses, while 0 is accepted.
struct Options {
  std::string root = VOICEDEMO_AUDIO;
  std::string text, audio, out;
  bool bleep = false, sound = true;
  double from = -1.0, to = -1.0, low = 0.0, high = 0.0;
  int maxMB = -1, bufferMB = 0;
  std::vector<std::string> codes;
};

// Looks the short name up with its enum prefix, so "frFR" is sought as "kLANG_frFR". An unknown
// name gives kLanguageCount, which callers test for. The language enum has to be registered first.
Language LanguageNamed(const std::string& name) {
  int value = -1;
  if (!EnumRegistry::TryValueOf(EnumRegistry::KeyOf<Language>(), ("kLANG_" + name).c_str(), &value))
    return kLanguageCount;
  return Language(value);
}

// A read root of its own, holding the demo's texts munged as the resource
// system looks them up, and the banks where the kit's media path finds them.
class DemoData {
 public:
  explicit DemoData(const std::string& root) : m_root(root) {
    // The process id in the directory name keeps two runs at the same time from overwriting or
    // deleting each other's munged files.
    m_dir = (std::filesystem::temp_directory_path() / ("voicedemo_" + std::to_string(getpid())))
                .string();
  }
  // Teardown goes from users to owners: the language manager, the line table and the base story
  // reference let go before the instance manager unloads all resources, and the directory those
  // were read from is deleted last. It also runs when Start returned false part way.
  ~DemoData() {
    LanguageManager::Destroy();
    SimLineTable::Instance().Clear();
    m_base = RsRef<Story>();
    SoundManager::Instance().Shutdown();
    // Null when Start was never called. Start creates the asset file pool just before the manager
    // with no return between them, so a set pointer also means there is a pool to free.
    if (m_instances) {
      m_instances->UnloadTypes(kRsCat_All, false);
      m_instances->Shutdown();
      delete m_instances;
      Rs_FreeAssetFilePool();
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  // Registers the types, builds the private read root, fills it, and only then loads from it.
  // Returns false at the first step that fails, after a message. With sound false the sound
  // manager is never initialised, but the banks are still munged and copied.
  bool Start(bool sound) {
    InitMainThread();
    RegisterLanguageEnum();
    RegisterAudioBankDataTypes();
    RegisterStoryType();
    std::error_code ignored;
    std::filesystem::create_directories(m_dir + "/Win/Munged", ignored);
    // From here on resource files are looked for under the temporary directory, which is why
    // everything the demo loads is munged or copied into it first.
    File::SetReadRoot(m_dir.c_str());
    Rs_CreateAssetFilePool(true);
    m_instances = new Rs_InstanceMgr;
    m_instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    m_instances->SetMungingEnabled(true);
    m_instances->GetIoMgr()->Start();
    m_instances->StartResourceThread();
    const std::string texts = std::string(VOICEDEMO_DATA) + "/Unmunged/StringTable/";
    for (const char* table : {"enUS", "frFR", "Patch_enUS"})
      if (!Munge(StringTableDescriptor(), texts + table + ".STbl",
                 std::string("StringTable/") + table))
        return false;
    for (const char* story : {"Seed", "Patch"})
      if (!Munge(StoryDescriptor(), texts + story + ".Story", std::string("StringTable/") + story))
        return false;
    for (const char* language : {"enUS", "frFR"}) {
      // For enUS the bank is "Voice_enUS" and the resource name
      // "Audio/SoundBanks/Voice_enUS/enUS_Streaming_Win". Wave data and markers share that one
      // name; the descriptor passed to Munge tells them apart.
      const std::string bank = std::string("Voice_") + language;
      const std::string name = "Audio/SoundBanks/" + bank + "/" + language + "_Streaming_Win";
      const std::string source = m_root + "/Unmunged/" + name;
      if (!Munge(AudioWavebankDataDescriptor(), source + ".WvDta", name) ||
          !Munge(AudioWavbankMarkersDescriptor(), source + ".WvCue", name) ||
          !Copy("/Win/Audio/" + bank + "/" + language + "_Streaming.fsb"))
        return false;
    }
    if (!Copy("/Win/Audio/Demo/Demo.fev") || !Copy("/Win/Audio/Demo/Demo.fsb")) return false;
    if (sound && !StartSound()) return false;
    m_base.SetName("StringTable/Seed");
    // Filled before the language manager exists, so the table's contents come from the base story
    // and not from a language chosen later. SimTable's digest depends on this order.
    SimLineTable::Instance().Fill(m_base);
    LineCode::ReserveNames();
    LanguageManager::Create();
    LanguageManager::Get()->SetBaseStory(m_base);
    // Fail prints its message and returns the nonzero exit code, so comparing it with 0 yields
    // false. The same idiom turns a message into a failed bool throughout this class.
    return LanguageManager::Get()->SetLanguage(kLANG_enUS) ||
           tool::Fail("the base story offers no English") == 0;
  }

 private:
  // The offline backend makes sound only when Say asks for it through RenderOffline, so results
  // don't depend on a device or on real time. The report has to be munged before LoadProject looks
  // for it. The cache sizes set here hold for each verb but cache, which configures its own.
  bool StartSound() {
    SoundManager& sound = SoundManager::Instance();
    SoundConfig config;
    config.memoryMB = 8;
    config.voiceCacheMaxMB = 4;
    config.voiceCacheBufferMB = 1;
    config.bleepCue = SoundCue{Name("Demo/GUI/Bleep")};
    paudio::KitOptions options;
    options.backend = paudio::Backend::Offline;
    // The project's report where the manager looks it up.
    if (!Munge(AudioProgrammerReportDescriptor(), m_root + "/Audio/Soundbanks/Demo/Demo_Win.PrRpt",
               "Audio/Soundbanks/Demo/Demo_Win"))
      return false;
    if (!sound.Init(config, options) || !sound.LoadProject("Demo"))
      return tool::Fail("the demo's event project did not load from %s", m_root.c_str()) == 0;
    return true;
  }
  // The text file's object, munged under the name.
  bool Munge(Rs_Descriptor* type, const std::string& source, const std::string& name) {
    std::string text;
    if (!tool::ReadInputFile(source.c_str(), &text)) return false;
    void* object = Rs_LoadTextResource(text.c_str(), uint32_t(text.size()), type);
    if (!object) return tool::Fail("%s: not a %s", source.c_str(), type->GetName()) == 0;
    const RsNameRecord* record = m_instances->InternName(name.c_str(), type);
    char munged[File::kMaxPath];
    Array<uint8_t> bytes(kMem_Temp1);
    // Each step runs only if the one before it succeeded, so munged holds a valid name and bytes a
    // complete image whenever ok is true.
    bool ok = record && RsAssetFile::MakeMungedName(record->name, type, munged, sizeof munged) &&
              Rs_MungeObject(type, object, nullptr, &bytes);
    if (ok) {
      const std::string path = m_dir + "/Win/Munged/" + munged;
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
      ok = tool::ReplaceFile(path.c_str(), bytes.Data(), bytes.Count());
    }
    type->GetManager()->DeleteObject(type, object);
    return ok || tool::Fail("%s: could not be munged", source.c_str()) == 0;
  }
  // The path is the same below both roots and starts with a slash. An error from creating the
  // directory isn't tested by itself: the copy then fails too, and its error is the one reported.
  bool Copy(const std::string& relative) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_dir + relative).parent_path(),
                                        error);
    std::filesystem::copy_file(m_root + relative, m_dir + relative,
                               std::filesystem::copy_options::overwrite_existing, error);
    return !error ||
           tool::Fail("%s: %s", (m_root + relative).c_str(), error.message().c_str()) == 0;
  }

  std::string m_root, m_dir;
  Rs_InstanceMgr* m_instances = nullptr;
  RsRef<Story> m_base;
};

// Text goes first, and a refusal there returns before the audio language is tried. The result is 0
// or 1, so callers can use it as the exit code.
int ApplyLanguages(const Options& o) {
  LanguageManager& languages = *LanguageManager::Get();
  if (!o.text.empty() && !languages.SetTextLanguage(LanguageNamed(o.text))) {
    std::printf("text %s false\n", o.text.c_str());
    return 1;
  }
  if (!o.audio.empty() && !languages.SetAudioLanguage(LanguageNamed(o.audio))) {
    std::printf("audio %s false\n", o.audio.c_str());
    return 1;
  }
  return 0;
}

int Lines(const Options& o) {
  DemoData data(o.root);
  if (!data.Start(true)) return 1;
  // A refused language doesn't stop the listing: the lines are still printed in whatever languages
  // are in force, and the 1 is kept for the exit code.
  const int refused = ApplyLanguages(o);
  for (const std::string& name : o.codes) {
    int code = -1;
    LineCode::FromText(code, name.c_str());
    const LineCodeData* line = LanguageManager::Get()->GetLineData(code);
    // A code without a line gets an empty cue, so its row still appears, with "-" for the cue and
    // a gain of 0.00.
    SoundCue cue = line ? line->GetSoundCue() : SoundCue{};
    std::printf("%s text \"%s\" cue %s gain %.2f duration %.2f\n", name.c_str(),
                LineCode::GetText(code), cue.name.IsEmpty() ? "-" : cue.name.CStr(),
                double(line ? line->GetGain() : 0.f), double(cue.GetLength(code)));
  }
  return refused;
}

// Low byte first, as WAV requires, whatever the byte order of the machine. PutU32 builds on this:
// 0x12345678 becomes 78 56 34 12.
void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  PutU16(b, uint16_t(v));
  PutU16(b, uint16_t(v >> 16));
}

// Expects interleaved stereo at 48000 Hz and writes the plain 44-byte PCM header followed by
// 16-bit samples. The whole file is built in memory and handed over in one call.
bool WriteWav(const std::string& path, const std::vector<float>& samples) {
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  const uint32_t bytes = uint32_t(samples.size() * 2);
  // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36, plus the sample data.
  PutU32(b, 36 + bytes);
  for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
  PutU32(b, 16);
  PutU16(b, 1);
  PutU16(b, 2);
  PutU32(b, 48000);
  // Bytes per second: a frame is two channels of two bytes, so 4 bytes, the same 4 that is written
  // next as the block size.
  PutU32(b, 48000 * 4);
  PutU16(b, 4);
  PutU16(b, 16);
  for (char c : std::string("data")) b.push_back(uint8_t(c));
  PutU32(b, bytes);
  for (float s : samples)
    PutU16(b, uint16_t(int16_t(std::lround(std::fmax(-1.f, std::fmin(1.f, s)) * 32767.f))));
  return tool::ReplaceFile(path.c_str(), b.data(), b.size());
}

// The share of the left channel's energy over [from, to) seconds that lies in
// [low, high] Hz: a Hann-windowed DFT of the span, the band's bins (both signs)
// against the whole (Parseval).
double BandShare(const std::vector<float>& stereo, double from, double to, double low,
                 double high) {
  // Seconds become frame numbers: a span of 0.5 to 1.0 gives frames 24000 to 48000, so n is 24000.
  // An empty span, or one reaching past the end of the mix, gives a share of 0.
  const size_t first = size_t(from * 48000.0), last = size_t(to * 48000.0);
  if (last <= first || 2 * last > stereo.size()) return 0.0;
  const size_t n = last - first;
  std::vector<double> x(n);
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // The window rises from 0 at the first sample to 1 in the middle, which keeps a steady tone
    // from smearing across distant bins. The total is summed from the windowed samples too, so the
    // window's loss of energy cancels in the ratio.
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
    x[i] = double(stereo[2 * (first + i)]) * w;
    total += x[i] * x[i];
  }
  if (total <= 0.0) return 0.0;
  // Width of a bin in Hz. With n at 24000 it is 2 Hz, so a band of 400 to 500 Hz covers k from 200
  // to 250.
  const double step = 48000.0 / double(n);
  double band = 0.0;
  for (size_t k = size_t(std::ceil(low / step)); double(k) * step <= high; ++k) {
    double re = 0.0, im = 0.0;
    // A direct sum, not an FFT: the cost is bins times samples, here 51 times 24000. Long spans
    // with wide bands get slow quickly.
    for (size_t i = 0; i < n; ++i) {
      const double a = 2.0 * M_PI * double(k) * double(i) / double(n);
      re += x[i] * std::cos(a);
      im -= x[i] * std::sin(a);
    }
    // For real input the bin at -k has the same energy as the one at k, so doubling accounts for
    // the mirrored half that the loop doesn't visit.
    band += 2.0 * (re * re + im * im);
  }
  // The squared magnitudes of all n bins add up to n times the sum of the squared samples, hence
  // the factor n.
  return band / (double(n) * total);
}

int Say(const Options& o) {
  if (o.codes.size() != 1 || o.out.empty()) return tool::BadUsage("say needs CODE and --out");
  DemoData data(o.root);
  if (!data.Start(true) || ApplyLanguages(o)) return 1;
  int code = -1;
  LineCode::FromText(code, o.codes[0].c_str());
  const LineCodeData* line = LanguageManager::Get()->GetLineData(code);
  if (!line) return tool::Fail("%s: no such line", o.codes[0].c_str());
  SoundManager& sound = SoundManager::Instance();
  // Set before the cue is played, so that the line starts with the choice already in force.
  sound.EnableBleeping(o.bleep);
  SoundCue cue = line->GetSoundCue();
  const float seconds = cue.GetLength(code);
  if (!sound.PlayCue(cue, false, code).IsValid())
    return tool::Fail("%s: the line did not play", o.codes[0].c_str());
  std::vector<float> mix, chunk;
  // 1/60 s a step: the kit's callbacks and the bleep follow within a step.
  const uint32_t steps = uint32_t(std::ceil((seconds + 0.2f) * 60.f));
  for (uint32_t i = 0; i < steps; ++i) {
    sound.Update(1.f / 60.f);
    // 800 frames at 48000 Hz are exactly the 1/60 s just passed to Update, so the manager's time
    // and the rendered audio stay in step. Changing one number means changing the other.
    if (sound.Kit()->RenderOffline(800, &chunk) != paudio::kOk) return 1;
    mix.insert(mix.end(), chunk.begin(), chunk.end());
  }
  if (!WriteWav(o.out, mix)) return 1;
  std::printf("say %s duration %.2f bleep %s\n", o.codes[0].c_str(), double(seconds),
              o.bleep ? "on" : "off");
  if (o.to > o.from && o.high > o.low)
    std::printf("band %g-%g Hz over %g-%g s: %.1f %% of the energy\n", o.low, o.high, o.from, o.to,
                100.0 * BandShare(mix, o.from, o.to, o.low, o.high));
  return 0;
}

// Works on the two text files directly, without munging them or starting the sound manager, so it
// needs no ROOT.
int Bank(const char* path) {
  InitMainThread();
  RegisterAudioBankDataTypes();
  Rs_InstanceMgr instances;
  std::string waves, cues;
  std::string cuePath(path);
  const size_t dot = cuePath.rfind('.');
  // Replaces the extension, so "enUS_Streaming_Win.WvDta" leads to "enUS_Streaming_Win.WvCue" in
  // the same directory. A path with no dot at all just has ".WvCue" added.
  cuePath = cuePath.substr(0, dot) + ".WvCue";
  if (!tool::ReadInputFile(path, &waves) || !tool::ReadInputFile(cuePath.c_str(), &cues)) return 1;
  auto* data = static_cast<AudioWavebankData*>(
      Rs_LoadTextResource(waves.c_str(), uint32_t(waves.size()), AudioWavebankDataDescriptor()));
  auto* markers = static_cast<AudioWavbankMarkers*>(
      Rs_LoadTextResource(cues.c_str(), uint32_t(cues.size()), AudioWavbankMarkersDescriptor()));
  int rc = 0;
  if (!data || !markers) {
    rc = tool::Fail("%s: the wave data or its markers could not be read", path);
  } else {
    const String why = VoiceStreams::Check(*data, *markers);
    if (why.IsEmpty()) std::printf("ok\n");
    else rc = tool::Fail("%s refused: %s", path, why.CStr());
  }
  // Either object may be null while the other was read, so each is tested and deleted separately,
  // and both go before the manager shuts down.
  if (data)
    AudioWavebankDataDescriptor()->GetManager()->DeleteObject(AudioWavebankDataDescriptor(), data);
  if (markers)
    AudioWavbankMarkersDescriptor()->GetManager()->DeleteObject(AudioWavbankMarkersDescriptor(),
                                                                markers);
  instances.Shutdown();
  return rc;
}

// The cache takes its clock as a plain function, which can carry no state, so the script's current
// time sits in a global that ScriptClock returns.
uint32_t g_scriptMs = 0;
uint32_t ScriptClock() { return g_scriptMs; }

// A script of "MS CODE" (the line asked for at that time) and "MS update" (the
// frame's trim) lines, run against the cache's budget.
int Cache(const Options& o) {
  if (o.codes.size() != 1 || o.maxMB < 0) return tool::BadUsage("cache needs --max MB and SCRIPT");
  std::string script;
  if (!tool::ReadInputFile(o.codes[0].c_str(), &script)) return 1;
  DemoData data(o.root);
  if (!data.Start(true) || ApplyLanguages(o)) return 1;
  VoiceCache& cache = VoiceCache::Instance();
  // Start has already set the sound manager up with its own cache sizes, so the cache is emptied
  // and given the budget from the command line before the script begins.
  cache.Clear();
  cache.Configure(o.maxMB, o.bufferMB);
  VoiceCache::SetClock(&ScriptClock);
  std::vector<std::pair<std::string, int>> names;  // every line asked for, in order
  // Finds evictions by comparison: a listed line that the cache no longer holds has been evicted,
  // and is reported once and dropped from the list. Reports follow the order in which lines were
  // acquired, not the order of eviction. erase returns the next element, so the iterator advances
  // only in the other branch.
  auto reportEvictions = [&] {
    for (auto it = names.begin(); it != names.end();)
      if (!cache.Find(it->second)) {
        std::printf("evict %s\n", it->first.c_str());
        it = names.erase(it);
      } else {
        ++it;
      }
  };
  std::istringstream lines(script);
  std::string line;
  const SoundProperties flat;
  // Blank and comment lines count too, so the number in an error message matches the script in an
  // editor.
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream in(line);
    long ms = -1;
    std::string what;
    // Blank lines and lines starting with # also fail to parse, and are sorted out only here. The
    // blank test comes first, so line[0] is never read from an empty line. A negative time is an
    // error; anything after the second word is ignored.
    if (!(in >> ms >> what) || ms < 0) {
      if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
      // The clock is put back before every return from here on, so the teardown in DemoData's
      // destructor no longer runs on script time.
      VoiceCache::SetClock(nullptr);
      return tool::Fail("%s:%d: not \"MS CODE\" or \"MS update\"", o.codes[0].c_str(), number);
    }
    g_scriptMs = uint32_t(ms);
    if (what == "update") {
      cache.Update(g_scriptMs);
      reportEvictions();
      continue;
    }
    int code = -1;
    LineCode::FromText(code, what.c_str());
    // Has to be read before Acquire, which may add the line; afterwards a hit and a new entry
    // would look the same.
    const bool had = cache.Find(code) != nullptr;
    const paudio::SoundId sound = cache.Acquire(code, g_scriptMs, flat);
    // Reported before the acquire line, so the output shows first what had to go and then what
    // came in.
    reportEvictions();
    const VoiceCache::Entry* entry = cache.Find(code);
    std::printf("acquire %s bytes %u used %u\n", what.c_str(), entry ? entry->bytes : 0u,
                cache.Used());
    // Only a line newly taken into the cache is listed. A refused one would be reported as evicted
    // at the next check, and a repeated one would be reported twice when it went.
    if (sound && !had) names.emplace_back(what, code);
  }
  VoiceCache::SetClock(nullptr);
  return 0;
}

int SimTable(const Options& o) {
  DemoData data(o.root);
  if (!data.Start(o.sound)) return 1;
  // The table was filled during Start, so the digest printed below shows whether it stayed as it
  // was across the switch.
  if (!o.audio.empty() && !LanguageManager::Get()->SetLanguage(LanguageNamed(o.audio))) {
    std::printf("audio %s false\n", o.audio.c_str());
    return 1;
  }
  const SimLineTable& sim = SimLineTable::Instance();
  std::printf("sim lines %u digest %016llx\n", sim.Count(),
              static_cast<unsigned long long>(sim.Digest()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("voicedemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  // The language names are checked below, before any verb calls Start, so the enum has to be
  // registered here as well.
  RegisterLanguageEnum();
  if (argc < 2) return tool::BadUsage();
  const std::string verb = argv[1];
  // Handled ahead of the option loop because it takes exactly one file and no options.
  if (verb == "bank") return argc == 3 ? Bank(argv[2]) : tool::BadUsage();
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An option whose value is missing matches none of the named branches and ends at the "--"
    // test as bad usage. For the two switches, every value other than "on" means off.
    const bool more = i + 1 < argc;
    if (a == "--text" && more) o.text = argv[++i];
    else if (a == "--audio" && more) o.audio = argv[++i];
    else if (a == "--root" && more) o.root = argv[++i];
    else if (a == "--out" && more) o.out = argv[++i];
    else if (a == "--bleep" && more) o.bleep = std::strcmp(argv[++i], "on") == 0;
    else if (a == "--sound" && more) o.sound = std::strcmp(argv[++i], "on") == 0;
    else if (a == "--max" && more) o.maxMB = std::atoi(argv[++i]);
    else if (a == "--buffer" && more) o.bufferMB = std::atoi(argv[++i]);
    else if (a == "--span" && i + 2 < argc) {
      o.from = std::atof(argv[++i]);
      o.to = std::atof(argv[++i]);
    } else if (a == "--band" && i + 2 < argc) {
      o.low = std::atof(argv[++i]);
      o.high = std::atof(argv[++i]);
    } else if (a.rfind("--", 0) == 0) return tool::BadUsage();
    else o.codes.push_back(a);
  }
  // Catches a misspelt language before the data is set up. A real language that the stories or
  // banks don't offer passes here and is refused later by the language manager.
  for (const std::string* l : {&o.text, &o.audio})
    if (!l->empty() && LanguageNamed(*l) == kLanguageCount)
      return tool::Fail("'%s' is not a language", l->c_str());
  if (verb == "lines") return Lines(o);
  if (verb == "say") return Say(o);
  if (verb == "simtable") return SimTable(o);
  if (verb == "cache") return Cache(o);
  return tool::BadUsage();
}
