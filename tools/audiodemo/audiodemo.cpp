// audiodemo: the sound manager over the audio kit's offline output, driven by
// a scene of timed plays and listener moves; prints what each play gave and
// when a waiting sound starts, and writes the mix to a WAV.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioBankData.h"
#include "audio/MusicPlayer.h"
#include "audio/SoundManager.h"
#include "SceneText.h"
#include "ToolCli.h"
#include "reflect/TextInputDataStream.h"
#include "resources/FileSystem.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "reflect/ReflectRegistration.h"
#include "world/components/CoSoundEmitter.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/LocalPeer.h"

namespace {

const char kUsage[] =
    "Usage: audiodemo scene FILE.scene [--frame S] [--audio ROOT] [--stem BUS] --out X.wav\n"
    "       audiodemo music FILE.scene [--frame S] [--audio ROOT]\n"
    "       audiodemo filters START END MAX NSTART NEND NLEVEL D... [--audio ROOT]\n"
    "       audiodemo world --sound on|off [--mix on|off] [--ticks N] [--audio ROOT]\n"
    "  Runs the scene's frames (S seconds each, 0.05 unless given) on the demo's\n"
    "  and the music's event projects under ROOT (the build's audio folder unless\n"
    "  given) and prints \"frame F play CUE -> empty|silent|playing\", \"frame F\n"
    "  start CUE\" and \"frame F duck music V\" as the music category's duck moves.\n"
    "  A scene holds \"frames N\", \"play F CUE [at X Y Z]\", \"listener F X Y Z\",\n"
    "  \"music F SET\" (SET.Music beside the scene, or a set of the data folder\n"
    "  by name), \"goto F STATE [force]\", \"occlusion F START END MAX\" and\n"
    "  \"reverb F PRESET|off\" lines; the listener faces +z with +y up. --stem BUS\n"
    "  writes that category alone (the others muted).\n"
    "  music runs a scene and prints \"t T switch A -> B at position P\" at each\n"
    "  switch of the music player.\n"
    "  filters sets the distance filters (lowpass start, end and most occlusion,\n"
    "  near-blend start, end and level), plays a 3D noise at each distance D in\n"
    "  front of the listener and prints \"d D occlusion O pan3d P\" from the kit's\n"
    "  channels after one step.\n"
    "  world runs a lockstep world of sound emitters (a hum, bursts and a crowd,\n"
    "  moved by the world's generator) for N ticks (300 unless given), with the\n"
    "  sound manager started on the offline kit or not at all (with --mix on: the\n"
    "  music playing, the reverb and the distance filters on too), and prints\n"
    "  \"world 0 tick T hash H\" every 30 ticks: the same lines every way.\n"
    "Example: audiodemo scene data/Demo/Audio/pan.scene --out pan.wav\n";

using audio_demo::Action;
using audio_demo::Scene;

// Reads and parses in one go. False means the reason has already been reported, so callers just
// return their exit status.
bool ReadScene(const char* path, Scene* scene) {
  std::string text, error;
  if (!tool::ReadInputFile(path, &text)) return false;
  // Fail's value serves as the exit status elsewhere in this program; comparing it with 0 turns it
  // into the false returned here, which relies on that value not being zero.
  if (!audio_demo::ParseScene(text, path, *scene, error))
    return tool::Fail("%s", error.c_str()) == 0;
  return true;
}

// A project's report, read straight from the file audiotool wrote.
bool RegisterReport(const std::string& root, int32_t project, const char* name = "Demo") {
  const std::string path = root + "/Audio/Soundbanks/" + name + "/" + name + "_Win.PrRpt";
  std::string text;
  if (!tool::ReadInputFile(path.c_str(), &text)) return false;
  // The data types have to be registered before the descriptor below is asked to read an object of
  // them.
  RegisterAudioBankDataTypes();
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  // The read function creates the object and leaves it in `slot`. From then on it belongs to this
  // function, which deletes it on the error path as well, where it may be null or half read.
  void* slot = nullptr;
  AudioProgrammerReportDescriptor()->GetReadFn()(&slot, in);
  auto* report = static_cast<AudioProgrammerReport*>(slot);
  if (in.HasError() || !report) {
    delete report;
    return tool::Fail("%s: not a programmer report", path.c_str()) == 0;
  }
  // The report is deleted right after this call, so the manager must not keep a pointer into it.
  // `project` follows the load order: 0 for the project loaded first, 1 for the second.
  SoundManager::Instance().RegisterProgrammerReport(*report, project);
  delete report;
  return true;
}

// Lowest byte first, as WAV wants it, whatever the machine's own order: 48000 is 0xBB80 and goes
// out as 80 BB 00 00.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// 16-bit stereo at 48 kHz.
bool WriteWav(const char* path, const std::vector<float>& samples) {
  std::vector<uint8_t> b;
  // `samples` is interleaved and counts left and right separately, so two bytes per element cover
  // both channels.
  const uint32_t bytes = uint32_t(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts all that follows it: 4 bytes of "WAVE", 24 of the fmt chunk with its
  // header and 8 of the data header make 36, then the samples.
  PutU32(b, 36 + bytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutU32(b, 16);
  PutU16(b, 1);
  PutU16(b, 2);
  PutU32(b, 48000);
  // Bytes per second: 48000 frames of 4 bytes, a frame being one 16-bit sample for each side. The
  // next field repeats those 4 bytes as the block size.
  PutU32(b, 48000 * 4);
  PutU16(b, 4);
  PutU16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  PutU32(b, bytes);
  for (float s : samples) {
    // Without the clamp a loud mix would wrap: 1.2 scales to 39320, which as a 16-bit value is
    // -26216, a loud click of the opposite sign.
    const float c = std::fmax(-1.f, std::fmin(1.f, s));
    PutU16(b, uint16_t(int16_t(std::lround(c * 32767.f))));
  }
  return tool::ReplaceFile(path, b.data(), b.size());
}

// The kit with the mix features the game's configuration turns on, the demo's
// and the music's projects, and the filters start-up adds.
bool StartMixKit(const std::string& root) {
  // The read root is set before any project is loaded. RegisterReport doesn't go through it and
  // builds its paths from `root` itself.
  FileSystem::SetReadRoot(root.c_str());
  SoundManager& sound = SoundManager::Instance();
  SoundConfig config;
  config.memoryMB = 8;
  // These switches are part of the configuration handed to Init, so they have to be set before it.
  config.distantLowpass = config.near2DBlend = config.environmentalReverb = true;
  paudio::KitOptions options;
  options.backend = paudio::Backend::Offline;
  if (!sound.Init(config, options)) return tool::Fail("the audio kit did not start") == 0;
  // The order matters: each project is loaded before its report is registered, and Demo comes
  // first because its report is registered under 0 and Music's under 1. The chain stops at the
  // first failure.
  if (!sound.LoadProject("Demo") || !RegisterReport(root, 0) || !sound.LoadProject("Music") ||
      !RegisterReport(root, 1, "Music")) {
    sound.Shutdown();
    return tool::Fail("the demo projects did not load from %s", root.c_str()) == 0;
  }
  sound.ApplyMixSettings(SoundMixSettings{});
  return true;
}

// Music sets for the player, each an anonymous resource instance; the
// resource manager made here deletes them at its shutdown.
struct DemoSets {
  // Stays null when the process already has a resource manager. The destructor then leaves that
  // one running, since somebody else owns it.
  std::unique_ptr<Rs_InstanceMgr> resources;
  DemoSets() {
    RegisterMusicDataTypes();
    if (!Rs_InstanceMgr::Get()) resources = std::make_unique<Rs_InstanceMgr>();
  }
  // Shutdown runs here in the body, before the unique_ptr member frees the manager itself.
  ~DemoSets() {
    if (resources) resources->Shutdown();
  }
  // "NAME.Music" beside the scene, or the data folder's set of that name.
  bool Play(const std::string& name, const std::string& sceneDir) {
    // "Battle.Music" is looked up beside the scene, while "Audio/Music/Battle" becomes
    // Audio/Music/Battle.Music under the data folder. The size test keeps substr in range and asks
    // for at least one character before the suffix.
    const std::string path = name.size() > 6 && name.substr(name.size() - 6) == ".Music"
                                 ? sceneDir + "/" + name
                                 : std::string(AUDIODEMO_DATA) + "/" + name + ".Music";
    std::string text;
    if (!tool::ReadInputFile(path.c_str(), &text)) return false;
    MusicSet* set = ReadMusicSetText(text.c_str(), uint32_t(text.size()), path.c_str());
    if (!set) return tool::Fail("%s: not a music set", path.c_str()) == 0;
    // The set gets its owner through this reference, so nothing here deletes it.
    RsRef<MusicSet> ref;
    ref.SetObject(set);
    MusicPlayer::Instance().SetCurrent(ref, false);
    return true;
  }
};

// `user` points at RunScene's clock, which moves on only at the end of a frame. The printed time
// is therefore the start of the frame in which the switch happened. `from` is empty when no state
// was playing before.
void PrintSwitch(const Name& from, const Name& to, float position, void* user) {
  std::printf("t %.3f switch %s -> %s at position %.3f\n", *static_cast<const float*>(user),
              from.IsEmpty() ? "(none)" : from.CStr(), to.CStr(), double(position));
}

// Runs the scene frame by frame: apply the actions due, update the manager, print what changed,
// render one block. With `switchesOnly` the frame lines are held back and PrintSwitch does the
// talking. Returns the process's exit status.
int RunScene(const char* file, float frame, const std::string& root, const char* out,
             const char* stem, bool switchesOnly) {
  Scene scene;
  if (!ReadScene(file, &scene)) return 1;
  // Declared before the kit starts so that it is destroyed last: on the way out the sound manager
  // is shut down first and the music sets go after it.
  DemoSets sets;
  if (!StartMixKit(root)) return 1;
  SoundManager& sound = SoundManager::Instance();
  std::string sceneDir = file;
  // "data/pan.scene" gives "data" and a bare "pan.scene" gives ".". "/pan.scene" gives an empty
  // folder, which still works because Play puts a slash before the name.
  sceneDir =
      sceneDir.find('/') == std::string::npos ? "." : sceneDir.substr(0, sceneDir.rfind('/'));
  float now = 0.f;
  if (switchesOnly) MusicPlayer::Instance().SetSwitchListener(&PrintSwitch, &now);
  if (stem) {
    // This can't be checked along with the other arguments, because the categories are known only
    // once the projects are loaded.
    if (!sound.FindCategory(Name(stem))) {
      sound.Shutdown();
      return tool::Fail("--stem %s: no such category", stem);
    }
    for (const char* other : {"FX", "Voice", "GUI", "music"})
      if (std::strcmp(other, stem)) sound.SetCategoryMuted(Name(other), true);
  }
  // Starts at 1, so a category that isn't ducked prints nothing until its level first moves.
  float lastDuck = 1.f;
  // Right is forward cross up: +z crossed with +y gives -x.
  const vec3 up{0.f, 1.f, 0.f}, forward{0.f, 0.f, 1.f}, right{-1.f, 0.f, 0.f};
  sound.SetListener(up, forward, vec3{0.f, 0.f, 0.f}, vec3{}, right);
  // Handles of the records heard so far: a record heard for the first time
  // after its play has started late.
  std::vector<SoundHandle> heard;
  // Index and serial must both match, so two sounds that had the same index at different times
  // count as different ones.
  auto wasHeard = [&](const SoundHandle& h) {
    for (const SoundHandle& k : heard)
      if (k.index == h.index && k.serial == h.serial) return true;
    return false;
  };
  std::vector<float> mix;
  // Rounded because a float is seldom exact: 0.05 gives 2400, but 0.7 is stored a little low and
  // comes to 33599.9994, which plain truncation would make 33599.
  const uint32_t frameSamples = uint32_t(std::lround(double(frame) * 48000.0));
  for (int f = 0; f < scene.frames; ++f) {
    // The whole list is scanned at every frame, so a scene need not be sorted. Actions of the same
    // frame run in the order of the file, and those at or past `frames` never run.
    for (const Action& a : scene.actions) {
      if (a.frame != f) continue;
      // Each command ends in `continue`; what gets past all these branches is a play.
      if (a.command == "music") {
        if (!sets.Play(a.name, sceneDir)) {
          sound.Shutdown();
          return 1;
        }
        continue;
      }
      if (a.command == "goto") {
        MusicPlayer::Instance().GotoState(Name(a.name.c_str()), a.force);
        continue;
      }
      if (a.command == "occlusion") {
        sound.SetDistantOcclusion(a.values[0], a.values[1], a.values[2]);
        continue;
      }
      if (a.command == "reverb") {
        if (a.name == "off") sound.ClearAmbientReverb();
        else sound.SetAmbientReverb(Name(a.name.c_str()));
        continue;
      }
      if (a.listener) {
        sound.SetListener(up, forward, a.at, vec3{}, right);
        continue;
      }
      SoundCue cue;
      cue.name = Name(a.cue.c_str());
      const SoundHandle h =
          a.positioned ? sound.PlayCueAt(cue, a.at, false) : sound.PlayCue(cue, false);
      // Three outcomes: no record at all is "empty", a record without a sound is "silent", and one
      // with a sound is "playing".
      const SoundInstance* r = h.Resolve();
      if (!switchesOnly)
        std::printf("frame %d play %s -> %s\n", f, a.cue.c_str(),
                    !r         ? "empty"
                    : r->sound ? "playing"
                               : "silent");
      // Silent records are left out on purpose: if one gets its sound later, the loop after Update
      // finds it unknown and prints its start.
      if (r && r->sound) heard.push_back(h);
    }
    sound.Update(frame);
    // Looks for records that gained a sound during Update. Each is remembered at once, so its
    // start is printed a single time.
    for (const SoundInstance* r : sound.PlayingList())
      if (r->sound && !wasHeard(r->handle)) {
        heard.push_back(r->handle);
        if (!switchesOnly) std::printf("frame %d start %s\n", f, r->cue.name.CStr());
      }
    // Compared exactly, so every change of the duck gives a line and a steady level gives none.
    if (const SoundCategory* music = sound.FindCategory(Name::Static("music")))
      if (music->duck != lastDuck) {
        lastDuck = music->duck;
        if (!switchesOnly) std::printf("frame %d duck music %.3f\n", f, double(lastDuck));
      }
    std::vector<float> block;
    // Rendered after Update so that the block already holds what this frame's actions started. The
    // music command renders too and drops the block, which takes it through the same steps as a
    // scene.
    if (sound.Kit()->RenderOffline(frameSamples, &block) != paudio::kOk) {
      sound.Shutdown();
      return tool::Fail("the offline mix failed");
    }
    if (out) mix.insert(mix.end(), block.begin(), block.end());
    now += frame;
  }
  // The listener reads through a pointer to the local `now`, so it is removed before that variable
  // goes out of scope.
  MusicPlayer::Instance().SetSwitchListener(nullptr, nullptr);
  sound.Shutdown();
  if (out && !WriteWav(out, mix)) return tool::Fail("%s: not written", out);
  return 0;
}

// `settings` holds START END MAX NSTART NEND NLEVEL in the order of the command line. Every
// distance is measured in the same run, and a failure still passes through Shutdown.
int RunFilters(const float (&settings)[6], const std::vector<float>& distances,
               const std::string& root) {
  if (!StartMixKit(root)) return 1;
  SoundManager& sound = SoundManager::Instance();
  SoundManager::DistanceFilters& d = sound.Distance();
  // Written after StartMixKit, because that applies the default mix settings first.
  d.lowpassStart = settings[0], d.lowpassEnd = settings[1], d.maxOcclusion = settings[2];
  d.nearStart = settings[3], d.nearEnd = settings[4], d.nearLevel = settings[5];
  const vec3 up{0.f, 1.f, 0.f}, forward{0.f, 0.f, 1.f}, right{-1.f, 0.f, 0.f};
  sound.SetListener(up, forward, vec3{}, vec3{}, right);
  std::vector<SoundHandle> handles;
  SoundCue noise{Name("Demo/World/Noise3D")};
  // Straight ahead of the listener on +z, so the distance is simply z. `handles` keeps the order
  // of `distances`, and the loop below pairs them by index.
  for (float at : distances) handles.push_back(sound.PlayCueAt(noise, vec3{0.f, 0.f, at}, false));
  // One and a half steps contain one whole step and not two; exactly one step could fall short
  // through rounding.
  sound.Update(SoundManager::kStepTime * 1.5f);
  int status = 0;
  paudio::EventSystem* kit = sound.Kit();
  for (size_t i = 0; i < handles.size(); ++i) {
    const SoundInstance* r = handles[i].Resolve();
    paudio::BusId bus = 0;
    paudio::ChannelId channel = 0;
    float direct = 0.f, reverb = 0.f, pan = 0.f;
    // Goes from the record to its event's bus, to the first channel on that bus, and then to that
    // channel's values. The chain stops at the first link that fails, so no call is made with an
    // id that was never filled in.
    if (!r || !r->sound || kit->EventGetChannelGroup(r->sound, &bus) != paudio::kOk ||
        kit->BusGetChannel(bus, 0, &channel) != paudio::kOk ||
        kit->ChannelGetOcclusion(channel, &direct, &reverb) != paudio::kOk ||
        kit->ChannelGetPanLevel(channel, &pan) != paudio::kOk) {
      status = tool::Fail("the noise at %g m has no channel", double(distances[i]));
      break;
    }
    std::printf("d %g occlusion %g pan3d %g\n", double(distances[i]), double(direct), double(pan));
  }
  sound.Shutdown();
  return status;
}

// Walks its owner's transform about with the world's generator.
class AdWanderer : public Component {
  RTTI_DECLARE_CLASS(AdWanderer)

 public:
  // Moves x and z by (draw - 0.5) * 8 * dt: a draw of 0.75 with a dt of 0.1 moves by 0.2. Two
  // draws are taken, x before z. Since the generator belongs to the world, a changed number or
  // order of draws alters every later draw made from it. Without a transform nothing is drawn.
  void Tick(float dt) override {
    auto* transform = static_cast<CoTransform*>(GetOwner()->GetKnownComponent(kKC_Transform));
    if (!transform) return;
    Random& random = GetOwner()->GetWorld()->GetRandom();
    vec3 p = transform->GetLocalPosition();
    p.x += (random.NextUnit() - 0.5f) * 8.f * dt;
    p.z += (random.NextUnit() - 0.5f) * 8.f * dt;
    transform->SetLocalPosition(p);
  }
};

}  // namespace

RTTI_DEFINE_CLASS(AdWanderer, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(AdWanderer)

namespace {

// RunWorld registers this table before it builds any emitter, as MakeEmitter creates the wanderer
// through its registered type.
const RTTIClassEntry kDemoClasses[] = {RTTI_CLASS_ENTRY(AdWanderer)};

// The position and the cue are set before their components join the entity. The wanderer looks the
// transform up anew at each tick and keeps no pointer to it.
Entity* MakeEmitter(SimWorld& world, const char* cue, vec3 at, bool wanders) {
  Entity* e = Entity::Create(Name::Static("Emitter"), &world);
  auto* transform = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
  transform->SetLocalPosition(at);
  e->AddComponent(transform);
  auto* emitter = static_cast<CoSoundEmitter*>(CoSoundEmitter::StaticType()->Create());
  emitter->GetSound().name = Name(cue);
  e->AddComponent(emitter);
  if (wanders) e->AddComponent(static_cast<Component*>(AdWanderer::StaticType()->Create()));
  return e;
}

// Runs the same world with the full mix, with plain sound or with none. The printed hashes have to
// agree between the three, so nothing done for sound here may write into the world or draw from
// its generator. `mixOn` has no effect without `soundOn`.
int RunWorld(bool soundOn, bool mixOn, long ticks, const std::string& root) {
  if (!RegisterClasses("audiodemo", kDemoClasses)) return 1;
  SoundManager& sound = SoundManager::Instance();
  DemoSets sets;
  if (soundOn && mixOn) {
    if (!StartMixKit(root)) return 1;
    SoundManager::DistanceFilters& d = sound.Distance();
    d.lowpassStart = 10.f, d.lowpassEnd = 50.f, d.maxOcclusion = 0.8f;
    d.nearStart = 10.f, d.nearEnd = 2.f, d.nearLevel = 0.2f;
    sound.SetAmbientReverb(Name("Hall"));
    if (!sets.Play("Audio/Music/Battle", ".")) {
      sound.Shutdown();
      return 1;
    }
  } else if (soundOn) {
    FileSystem::SetReadRoot(root.c_str());
    SoundConfig config;
    config.memoryMB = 4;
    paudio::KitOptions options;
    options.backend = paudio::Backend::Offline;
    // The plain setup loads Demo alone and leaves the mix features at their defaults.
    if (!sound.Init(config, options) || !sound.LoadProject("Demo") || !RegisterReport(root, 0)) {
      sound.Shutdown();
      return tool::Fail("the demo project did not load from %s", root.c_str());
    }
  }
  int status = 0;
  {
    // The inner block ends the peer, and with it the world and its emitters, before the sound
    // manager is shut down below.
    LocalPeer peer;
    SimWorld& world = peer.World();
    MakeEmitter(world, "Demo/World/Hum3D", vec3{-10.f, 0.f, 0.f}, true);
    MakeEmitter(world, "Demo/World/Burst", vec3{0.f, 0.f, 8.f}, true);
    // Four crowd emitters at x 0 to 3; the even ones wander and the odd ones stand still.
    for (int i = 0; i < 4; ++i)
      MakeEmitter(world, "Demo/World/Crowd", vec3{float(i), 0.f, -6.f}, i % 2 == 0);
    MakeEmitter(world, "Demo/World/Hum3D", vec3{0.f, 0.f, 60.f}, false);
    peer.JoinLocal(1);
    const vec3 up{0.f, 1.f, 0.f}, forward{0.f, 0.f, 1.f}, right{-1.f, 0.f, 0.f};
    uint32_t printed = 0;
    std::vector<float> block;
    // Rounded down to a whole number of checksum intervals. At the 30 ticks the usage text gives,
    // --ticks 100 stops after tick 90, and --ticks 20 gives 0, so the loop never runs.
    const uint32_t last = uint32_t(ticks) / DeterministicGateway::kChecksumInterval *
                          DeterministicGateway::kChecksumInterval;
    // A round need not complete a tick, so the loop waits for the last checksum rather than
    // counting rounds. The cap, 1208 rounds for 300 ticks, ends it if that checksum never comes.
    for (long round = 0; round < ticks * 4 + 8 && printed < last; ++round) {
      peer.Advance();
      // The listener drifts out towards the far hum and back: presentation only.
      const float t = float(world.GetTotalTicks()) / 30.f;
      sound.SetListener(up, forward, vec3{0.f, 0.f, 40.f * std::fabs(std::sin(0.1f * t))}, vec3{},
                        right);
      sound.Update(1.f / 30.f);
      // The kit is null when sound is off, and rendering is skipped. 1600 samples are one
      // thirtieth of a second at 48 kHz, matching the Update above.
      if (sound.Kit() && sound.Kit()->RenderOffline(1600, &block) != paudio::kOk) {
        status = tool::Fail("the offline mix failed");
        break;
      }
      uint32_t tick = 0, value = 0;
      // The same checksum can be seen in several rounds, so `tick > printed` lets it through once.
      // The other tests drop tick 0 and ticks between the intervals.
      if (peer.Gateway().GetLastStepChecksum(&tick, &value) &&
          tick >= DeterministicGateway::kChecksumInterval &&
          tick % DeterministicGateway::kChecksumInterval == 0 && tick > printed) {
        printed = tick;
        std::printf("world 0 tick %u hash %08x\n", tick, value);
      }
    }
  }
  sound.Shutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("audiodemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  if (argc < 2) return tool::BadUsage();
  std::string root = AUDIODEMO_AUDIO;
  // Filters and world have argument rules of their own and return from their blocks; scene and
  // music share the loop further down.
  if (!std::strcmp(argv[1], "filters")) {
    float settings[6];
    std::vector<float> distances;
    int given = 0;
    for (int i = 2; i < argc; ++i) {
      // Tested before the number parser, which would refuse the option's text.
      if (!std::strcmp(argv[i], "--audio") && i + 1 < argc) {
        root = argv[++i];
        continue;
      }
      char* end = nullptr;
      const float v = std::strtof(argv[i], &end);
      if (*end || !std::isfinite(v)) return tool::BadUsage("filters needs numbers");
      // The first six numbers are the settings and all later ones are distances, wherever --audio
      // stands among them.
      if (given < 6) settings[given++] = v;
      else distances.push_back(v);
    }
    if (given < 6 || distances.empty())
      return tool::BadUsage("filters needs six settings and at least one distance");
    if (!tool::CheckFolder(root.c_str())) return 1;
    return RunFilters(settings, distances, root);
  }
  if (!std::strcmp(argv[1], "world")) {
    // -1 means not given and -2 a word other than on or off. Sound has no default, so leaving it
    // out is an error, while the mix is off unless asked for.
    int soundOn = -1, mixOn = 0;
    long ticks = 300;
    for (int i = 2; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--mix") && i + 1 < argc) {
        ++i;
        mixOn = !std::strcmp(argv[i], "on") ? 1 : !std::strcmp(argv[i], "off") ? 0 : -2;
        if (mixOn < 0) return tool::BadUsage("--mix needs on or off");
      } else if (!std::strcmp(argv[i], "--sound") && i + 1 < argc) {
        ++i;
        soundOn = !std::strcmp(argv[i], "on") ? 1 : !std::strcmp(argv[i], "off") ? 0 : -2;
        if (soundOn < 0) return tool::BadUsage("--sound needs on or off");
      } else if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc) {
        char* end = nullptr;
        ticks = std::strtol(argv[++i], &end, 10);
        if (*end || ticks < 1 || ticks > 100000) return tool::BadUsage("--ticks needs 1 to 100000");
      } else if (!std::strcmp(argv[i], "--audio") && i + 1 < argc) {
        root = argv[++i];
      } else {
        return tool::BadUsage();
      }
    }
    if (soundOn < 0) return tool::BadUsage("world needs --sound on|off");
    // Without sound no audio data is read, so the folder need not even exist.
    if (soundOn && !tool::CheckFolder(root.c_str())) return 1;
    // The world's globals and the simulation manager come up before RunWorld builds its peer, and
    // the manager goes down after that peer is gone.
    InitWorldGlobals();
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    const int status = RunWorld(soundOn == 1, mixOn == 1, ticks, root);
    sim.Shutdown();
    return status;
  }
  const bool music = argc >= 3 && !std::strcmp(argv[1], "music");
  // strcmp gives non-zero for a mismatch, so this refuses every verb but scene and music, as well
  // as a missing file name.
  if (argc < 3 || (std::strcmp(argv[1], "scene") && !music)) return tool::BadUsage();
  float frame = 0.05f;
  const char* out = nullptr;
  const char* stem = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frame") && i + 1 < argc) {
      char* end = nullptr;
      frame = std::strtof(argv[++i], &end);
      // Written as !(frame > 0) so that NaN fails too; infinity fails the upper limit.
      if (*end || !(frame > 0.f) || frame > 1.f) return tool::BadUsage("--frame needs 0 < S <= 1");
    } else if (!std::strcmp(argv[i], "--audio") && i + 1 < argc) {
      root = argv[++i];
    } else if (!std::strcmp(argv[i], "--out") && i + 1 < argc && !music) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--stem") && i + 1 < argc && !music) {
      stem = argv[++i];
    } else {
      return tool::BadUsage();
    }
  }
  // The loop above takes --out and --stem for scene alone, so there is nothing to pass on for
  // either here.
  if (music) {
    if (!tool::CheckFolder(root.c_str())) return 1;
    return RunScene(argv[2], frame, root, nullptr, nullptr, true);
  }
  if (!out) return tool::BadUsage("scene needs --out X.wav");
  // Checked before the run, so a bad name or folder doesn't cost a whole render first.
  if (!tool::CheckOutputName(out, ".wav") || !tool::CheckFolder(root.c_str())) return 1;
  return RunScene(argv[2], frame, root, out, stem, false);
}
