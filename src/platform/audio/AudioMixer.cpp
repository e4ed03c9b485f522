/*
 * Mixes voices into interleaved stereo through a tree of buses with DSPs, 3D panning, occlusion
 * and a shared reverb. Render works in chunks: each voice is resampled and added to the nearest
 * bus up the tree that has DSPs, or to the master; those buses are then processed deepest first,
 * and the master last. Instances group the voices of one event and give them a common fade, gain
 * and position. Setters only change state that the next chunk picks up, and ended voices are
 * cleared away after mixing. Any change to the bus tree must raise m_generation, because voices
 * and the active bus list cache what they derive from it.
 */
#include "platform/audio/AudioMixer.h"

#include <algorithm>
#include <cmath>

namespace paudio {
namespace {

// Divides velocities in the Doppler step, so positions are taken as metres and velocities as
// metres per second.
constexpr float kSpeedOfSound = 340.f;
constexpr float kFadeSeconds = 0.05f;
constexpr float kHalfPi = 1.57079632679f;

float Dot(vec3k a, vec3k b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3k Sub(vec3k a, vec3k b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3k Cross(vec3k a, vec3k b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector too short to have a direction gives the fallback, which avoids a division by zero.
vec3k Normalised(vec3k v, vec3k fallback) {
  const float l = std::sqrt(Dot(v, v));
  return l > 1e-6f ? vec3k{v.x / l, v.y / l, v.z / l} : fallback;
}

// Piecewise linear and held flat outside the end points; an empty curve gives 1, so it leaves a
// product of gains unchanged. Points must be in ascending x. With (0, 0) and (10, 1), x = 4 gives
// t = 0.4 and returns 0.4. Where two points share an x, that exact x takes the earlier point's y
// and anything above it starts from the later one.
float CurveValue(const std::vector<CurvePoint>& curve, float x) {
  if (curve.empty()) return 1.f;
  if (x <= curve.front().x) return curve.front().y;
  for (size_t i = 1; i < curve.size(); ++i)
    if (x <= curve[i].x) {
      const float span = curve[i].x - curve[i - 1].x;
      const float t = span > 0.f ? (x - curve[i - 1].x) / span : 1.f;
      return curve[i - 1].y + t * (curve[i].y - curve[i - 1].y);
    }
  return curve.back().y;
}

}  // namespace

// Leaves an empty mixer with a fresh master bus. The listener is kept, and m_nextId runs on, so
// bus, voice and DSP ids from before the reset do not name new objects.
void Mixer::Reset() {
  m_voices.clear();
  m_voiceOrderStale = true;
  m_instances.clear();
  m_buses.clear();
  m_dsps.clear();
  m_events.clear();
  m_zones.clear();
  m_network = ReverbNetwork{};
  m_ambientReverb = ReverbSettings{};
  m_master = m_nextId++;
  ++m_generation;
  m_buses[m_master] = Bus{};
}

// An unknown parent falls back to the master, so a new bus is always linked into the tree.
BusId Mixer::CreateBus(BusId parent) {
  const BusId id = m_nextId++;
  Bus bus;
  bus.parent = m_buses.count(parent) ? parent : m_master;
  m_buses[bus.parent].children.push_back(id);
  m_buses[id] = std::move(bus);
  ++m_generation;
  return id;
}

// Fixes the axes that MixVoice projects sources onto. If forward and up are parallel their cross
// product vanishes and the default right is used.
void Mixer::SetListener(vec3k position, vec3k velocity, vec3k forward, vec3k up) {
  m_listenerPos = position;
  m_listenerVel = velocity;
  m_forward = Normalised(forward, vec3k{0.f, 0.f, 1.f});
  m_up = Normalised(up, vec3k{0.f, 1.f, 0.f});
  // Right-handed: the default listener (forward +z, up +y) has its right at -x.
  m_right = Normalised(Cross(m_forward, m_up), vec3k{-1.f, 0.f, 0.f});
}

// Each instance gets a bus of its own, so DSPs, volume, pause and pitch can be set for all its
// voices at once.
void Mixer::CreateInstance(uint32_t id, const ProjectEvent& def, BusId parent) {
  Instance inst;
  inst.is3D = def.is3D;
  inst.headRelative = def.headRelative;
  inst.loops = def.loops;
  inst.minDistance = def.minDistance;
  inst.maxDistance = def.maxDistance;
  inst.defVolume = def.volume;
  inst.params.assign(def.params.size(), 0.f);
  inst.bus = CreateBus(parent);
  m_instances[id] = std::move(inst);
  // Index -1 stores no parameter; the call is made only to work out curveGain from the starting
  // values of 0.
  SetInstanceParameter(id, -1, 0.f, def);
}

// Voices go first because they cache a pointer to their instance and are listed in its bus. The
// bus is then unlinked from its parent before it is erased.
void Mixer::DestroyInstance(uint32_t id) {
  auto it = m_instances.find(id);
  if (it == m_instances.end()) return;
  for (ChannelId c : it->second.voices) RemoveVoice(c);
  const BusId busId = it->second.bus;
  Bus& bus = m_buses[busId];
  // Its DSPs fall back to no owner; the caller still holds and releases them.
  for (DspId d : bus.dsps)
    if (m_dsps.count(d)) m_dsps[d].owner = 0;
  std::vector<BusId>& siblings = m_buses[bus.parent].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), busId), siblings.end());
  m_buses.erase(busId);
  ++m_generation;
  m_instances.erase(it);
}

// Restarts the instance if it already exists: its old voices are dropped, the fade is reset and
// new voices are made from the layers. A layer without a matching entry in sounds gets sound id 0.
void Mixer::StartInstance(uint32_t id,
                          const std::vector<std::pair<std::shared_ptr<SoundData>, float>>& layers,
                          const ProjectEvent& def, BusId parent,
                          const std::vector<SoundId>& sounds) {
  if (!m_instances.count(id)) CreateInstance(id, def, parent);
  StealFor(uint32_t(layers.size()));
  Instance& inst = m_instances[id];
  for (ChannelId c : inst.voices) RemoveVoice(c);
  inst.voices.clear();
  inst.started = inst.playing = true;
  // Keeps an instance that has no voices yet from being counted as finished in FinishInstances,
  // until a sound is delivered through AddInstanceLayer or it is stopped.
  inst.awaitingSound = def.programmer;
  inst.fade = 1.f;
  inst.fadeStep = 0.f;
  // A higher order means a later start; StealFor takes the lowest first.
  inst.order = ++m_order;
  for (size_t i = 0; i < layers.size(); ++i)
    AddInstanceLayer(id, layers[i].first, layers[i].second, i < sounds.size() ? sounds[i] : 0);
}

// Does nothing unless the instance is playing, so a sound that is delivered after a stop has
// completed is dropped. PlayVoice makes a plain voice, and the instance's 3D settings and current
// position are copied onto it here.
void Mixer::AddInstanceLayer(uint32_t id, std::shared_ptr<SoundData> data, float volume,
                             SoundId sound) {
  auto it = m_instances.find(id);
  if (it == m_instances.end() || !it->second.playing) return;
  Instance& inst = it->second;
  inst.awaitingSound = false;
  const ChannelId c = PlayVoice(std::move(data), sound, false, inst.loops, inst.bus);
  if (!c) return;
  Voice& v = m_voices[c];
  v.instance = id;
  v.volume = volume;
  v.mode = inst.is3D ? (kChannelMode_3D | (inst.headRelative ? kChannelMode_HeadRelative : 0)) : 0;
  v.minDistance = inst.minDistance;
  v.maxDistance = inst.maxDistance;
  v.pos = inst.pos;
  v.vel = inst.vel;
  inst.voices.push_back(c);
}

// The instance still counts as playing after this call. Its voices are only marked or set fading,
// and FinishInstances posts the finished event at the end of the chunk in which the last one ends.
void Mixer::StopInstance(uint32_t id, bool immediate) {
  auto it = m_instances.find(id);
  if (it == m_instances.end() || !it->second.playing) return;
  Instance& inst = it->second;
  inst.awaitingSound = false;
  if (immediate || inst.voices.empty()) {
    for (ChannelId c : inst.voices)
      if (Voice* v = FindVoice(c)) v->ended = true;
  } else if (inst.fadeStep == 0.f) {
    // Fade lost per output frame: at a rate of 48000 it would be 1 / 2400. The test for zero above
    // keeps a repeated stop from touching a fade under way.
    inst.fadeStep = 1.f / (kFadeSeconds * float(kRate));
  }
}

bool Mixer::InstancePlaying(uint32_t id) const {
  auto it = m_instances.find(id);
  return it != m_instances.end() && it->second.playing;
}
bool Mixer::InstanceStarted(uint32_t id) const {
  auto it = m_instances.find(id);
  return it != m_instances.end() && it->second.started;
}
// The first voice stands for all layers. The result is 0 when there are no voices or the first one
// has gone.
uint32_t Mixer::InstancePositionMs(uint32_t id) const {
  auto it = m_instances.find(id);
  if (it == m_instances.end() || it->second.voices.empty()) return 0;
  uint32_t ms = 0;
  VoicePositionMs(it->second.voices.front(), &ms);
  return ms;
}
float Mixer::InstanceParameter(uint32_t id, int index) const {
  auto it = m_instances.find(id);
  if (it == m_instances.end() || index < 0 || size_t(index) >= it->second.params.size()) return 0.f;
  return it->second.params[size_t(index)];
}
// Stores the value if the index is valid, then recomputes the product of all parameter curves. Two
// curves giving 0.5 and 0.8 make a curveGain of 0.4, and one curve at 0 silences the instance.
void Mixer::SetInstanceParameter(uint32_t id, int index, float value, const ProjectEvent& def) {
  auto it = m_instances.find(id);
  if (it == m_instances.end()) return;
  Instance& inst = it->second;
  if (index >= 0 && size_t(index) < inst.params.size()) inst.params[size_t(index)] = value;
  float gain = 1.f;
  for (size_t p = 0; p < def.params.size() && p < inst.params.size(); ++p)
    gain *= CurveValue(def.params[p].curve, inst.params[p]);
  inst.curveGain = gain;
}
void Mixer::SetInstanceVolume(uint32_t id, float volume) {
  if (m_instances.count(id)) m_instances[id].volume = volume;
}
void Mixer::SetInstanceMute(uint32_t id, bool mute) {
  if (m_instances.count(id)) m_instances[id].mute = mute;
}
// Kept in the instance as well as its voices, so layers added later start at the same place. A
// null pointer leaves that value as it was.
void Mixer::SetInstance3D(uint32_t id, const vec3k* position, const vec3k* velocity) {
  auto it = m_instances.find(id);
  if (it == m_instances.end()) return;
  if (position) it->second.pos = *position;
  if (velocity) it->second.vel = *velocity;
  for (ChannelId c : it->second.voices) VoiceSet3D(c, position, velocity);
}
bool Mixer::GetInstance3D(uint32_t id, vec3k* position) const {
  auto it = m_instances.find(id);
  if (it == m_instances.end() || !it->second.is3D) return false;
  *position = it->second.pos;
  return true;
}
BusId Mixer::InstanceBus(uint32_t id) const {
  auto it = m_instances.find(id);
  return it == m_instances.end() ? 0 : it->second.bus;
}

// Returns 0 when there is no audio, the bus is unknown, or no slot can be freed. Stealing takes
// voices from instances only, so a mixer full of standalone voices refuses new ones.
ChannelId Mixer::PlayVoice(std::shared_ptr<SoundData> data, SoundId sound, bool paused, bool loop,
                           BusId bus) {
  if (!data || data->frames == 0 || !m_buses.count(bus)) return 0;
  if (m_voices.size() >= m_maxVoices) StealFor(1);
  if (m_voices.size() >= m_maxVoices) return 0;
  const ChannelId id = m_nextId++;
  Voice v;
  v.data = std::move(data);
  v.sound = sound;
  v.bus = bus;
  v.loop = loop;
  v.paused = paused;
  v.loopStart = v.data->loopStart;
  // A loop end of 0 means the end of the sound; loopEnd is exclusive.
  v.loopEnd = v.data->loopEnd ? v.data->loopEnd : v.data->frames;
  v.order = ++m_order;
  m_voices[id] = std::move(v);
  m_voiceOrderStale = true;
  m_buses[bus].channels.push_back(id);
  return id;
}

// Takes all voices of an instance together, so a layered event is not left half playing. With a
// limit of 64, 62 voices and 4 needed, removing an instance of 2 leaves 60 + 4 = 64, and the loop
// stops. The instance itself stays and can be started again.
void Mixer::StealFor(uint32_t needed) {
  // The oldest playing instance gives up its voices, and is told so.
  while (m_voices.size() + needed > m_maxVoices) {
    uint32_t oldest = 0;
    uint64_t order = UINT64_MAX;
    for (const auto& [id, inst] : m_instances)
      if (inst.playing && !inst.voices.empty() && inst.order < order) {
        order = inst.order;
        oldest = id;
      }
    // No instance has voices left to give; the caller must cope with there still being too few
    // slots.
    if (!oldest) return;
    Instance& inst = m_instances[oldest];
    for (ChannelId c : inst.voices) RemoveVoice(c);
    inst.voices.clear();
    inst.playing = false;
    m_events.push_back({oldest, kCallback_Stolen});
  }
}

Mixer::Voice* Mixer::FindVoice(ChannelId c) {
  auto it = m_voices.find(c);
  return it == m_voices.end() ? nullptr : &it->second;
}
const Mixer::Voice* Mixer::FindVoice(ChannelId c) const {
  auto it = m_voices.find(c);
  return it == m_voices.end() ? nullptr : &it->second;
}
// Detaches the voice from its DSPs and its bus, but not from its instance's voice list. Callers
// clear that list themselves after their loop, which is why they can walk it while removing.
void Mixer::RemoveVoice(ChannelId c) {
  auto it = m_voices.find(c);
  if (it == m_voices.end()) return;
  // Its DSPs fall back to no owner; the caller still holds and releases them.
  for (DspId d : it->second.dsps)
    if (auto dsp = m_dsps.find(d); dsp != m_dsps.end()) dsp->second.voice = 0;
  auto bus = m_buses.find(it->second.bus);
  if (bus != m_buses.end()) {
    std::vector<ChannelId>& list = bus->second.channels;
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
  }
  m_voices.erase(it);
  m_voiceOrderStale = true;
}

// Rebuilds the index list only after voices came or went, which makes a walk over all indices
// cheap. An index may name another voice once that happens.
ChannelId Mixer::VoiceByIndex(int index) const {
  if (m_voiceOrderStale) {
    m_voiceOrder.clear();
    for (const auto& [id, v] : m_voices) m_voiceOrder.push_back(id);
    m_voiceOrderStale = false;
  }
  return index >= 0 && size_t(index) < m_voiceOrder.size() ? m_voiceOrder[size_t(index)] : 0;
}
bool Mixer::VoiceSetMode(ChannelId c, uint32_t mode) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->mode = mode;
  return true;
}
bool Mixer::VoiceSet3D(ChannelId c, const vec3k* position, const vec3k* velocity) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  if (position) v->pos = *position;
  if (velocity) v->vel = *velocity;
  return true;
}
bool Mixer::VoiceGet3D(ChannelId c, vec3k* position) const {
  const Voice* v = FindVoice(c);
  if (!v) return false;
  *position = v->pos;
  return true;
}
bool Mixer::VoiceSetDistances(ChannelId c, float minDistance, float maxDistance) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->minDistance = minDistance;
  v->maxDistance = maxDistance;
  return true;
}
// Both values run from 0 for open to 1 for fully blocked. The direct one filters the dry sound and
// the reverb one reduces the send, each on its own.
bool Mixer::VoiceSetOcclusion(ChannelId c, float direct, float reverb) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->occlusionDirect = direct;
  v->occlusionReverb = reverb;
  return true;
}
bool Mixer::VoiceGetOcclusion(ChannelId c, float* direct, float* reverb) const {
  const Voice* v = FindVoice(c);
  if (!v) return false;
  *direct = v->occlusionDirect;
  *reverb = v->occlusionReverb;
  return true;
}
bool Mixer::VoiceGetPanLevel(ChannelId c, float* level) const {
  const Voice* v = FindVoice(c);
  if (!v) return false;
  *level = v->panLevel;
  return true;
}
bool Mixer::VoiceGetMode(ChannelId c, uint32_t* mode) const {
  const Voice* v = FindVoice(c);
  if (!v) return false;
  *mode = v->mode;
  return true;
}
// Refuses a DSP that already sits on a bus or a voice: its filter history belongs to one stream,
// and running two through it would mix their state. The generation stays, since a voice's DSPs do
// not alter its route.
bool Mixer::VoiceAddDsp(ChannelId c, DspId dsp) {
  Voice* v = FindVoice(c);
  auto d = m_dsps.find(dsp);
  if (!v || d == m_dsps.end() || d->second.owner || d->second.voice) return false;
  d->second.voice = c;
  v->dsps.push_back(dsp);
  return true;
}
bool Mixer::VoiceSetPanLevel(ChannelId c, float level) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->panLevel = level;
  return true;
}
// Only marks the voice. VoicePlaying is false at once, while the removal waits for FinishInstances
// so that no voice disappears during mixing.
bool Mixer::VoiceStop(ChannelId c) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->ended = true;
  return true;
}
bool Mixer::VoiceSetMute(ChannelId c, bool mute) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->mute = mute;
  return true;
}
bool Mixer::VoiceSetVolume(ChannelId c, float volume) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  v->volume = volume;
  return true;
}
// Position counts source frames, so the sound's own rate converts it: frame 22050 at 44100 is 500
// ms.
bool Mixer::VoicePositionMs(ChannelId c, uint32_t* ms) const {
  const Voice* v = FindVoice(c);
  if (!v) return false;
  *ms = uint32_t(v->position * 1000.0 / double(v->data->rate));
  return true;
}
SoundId Mixer::VoiceSound(ChannelId c) const {
  const Voice* v = FindVoice(c);
  return v ? v->sound : 0;
}
// The end is inclusive in milliseconds, hence the extra frame, and is cut to the sound's length.
// At 48000, 500 to 1000 ms becomes frames 24000 up to but not including 48001.
bool Mixer::VoiceSetLoopMs(ChannelId c, uint32_t startMs, uint32_t endMs) {
  Voice* v = FindVoice(c);
  if (!v) return false;
  // Widened to 64 bits because the product passes 32 bits after about 89 seconds at 48000.
  const uint64_t s = uint64_t(startMs) * v->data->rate / 1000u;
  const uint64_t e =
      std::min<uint64_t>(uint64_t(endMs) * v->data->rate / 1000u + 1, v->data->frames);
  // An empty loop must not get through: MixVoice steps back by the loop length when it wraps, and
  // a length of 0 would never bring it below the end.
  if (e <= s) return false;
  v->loopStart = uint32_t(s);
  v->loopEnd = uint32_t(e);
  return true;
}
bool Mixer::VoicePlaying(ChannelId c) const {
  const Voice* v = FindVoice(c);
  return v && !v->ended;
}
// Voices share ownership of the data, so it stays alive until they are removed after the next
// chunk.
void Mixer::StopVoicesOf(const SoundData* data) {
  for (auto& [id, v] : m_voices)
    if (v.data.get() == data) v.ended = true;
}

bool Mixer::BusChannelCount(BusId bus, int* count) const {
  auto it = m_buses.find(bus);
  if (it == m_buses.end()) return false;
  *count = int(it->second.channels.size());
  return true;
}
bool Mixer::BusChannel(BusId bus, int index, ChannelId* out) const {
  auto it = m_buses.find(bus);
  if (it == m_buses.end() || index < 0 || size_t(index) >= it->second.channels.size()) return false;
  *out = it->second.channels[size_t(index)];
  return true;
}
bool Mixer::BusGroupCount(BusId bus, int* count) const {
  auto it = m_buses.find(bus);
  if (it == m_buses.end()) return false;
  *count = int(it->second.children.size());
  return true;
}
bool Mixer::BusGroup(BusId bus, int index, BusId* out) const {
  auto it = m_buses.find(bus);
  if (it == m_buses.end() || index < 0 || size_t(index) >= it->second.children.size()) return false;
  *out = it->second.children[size_t(index)];
  return true;
}
// The first DSP turns the bus into a mixing point with its own buffer, so the new generation makes
// voices find their targets again.
bool Mixer::BusAddDsp(BusId bus, DspId dsp) {
  auto b = m_buses.find(bus);
  auto d = m_dsps.find(dsp);
  if (b == m_buses.end() || d == m_dsps.end() || d->second.owner) return false;
  d->second.owner = bus;
  b->second.dsps.push_back(dsp);
  ++m_generation;
  return true;
}
// Needs a new generation because bus volumes are folded into the cached routes; the same goes for
// pause and pitch below.
bool Mixer::SetBusVolume(BusId bus, float volume) {
  auto b = m_buses.find(bus);
  if (b == m_buses.end()) return false;
  b->second.volume = volume;
  ++m_generation;
  return true;
}
bool Mixer::SetBusPaused(BusId bus, bool paused) {
  auto b = m_buses.find(bus);
  if (b == m_buses.end()) return false;
  b->second.paused = paused;
  ++m_generation;
  return true;
}
bool Mixer::SetBusPitch(BusId bus, float pitch) {
  auto b = m_buses.find(bus);
  if (b == m_buses.end()) return false;
  b->second.pitch = pitch;
  ++m_generation;
  return true;
}
// Only sets defaults and hands out an id. The DSP is not heard until it is added to a bus or a
// voice; an unknown type returns 0.
DspId Mixer::CreateDsp(int type) {
  Dsp d;
  d.type = type;
  switch (type) {
    case kDsp_Lowpass:
    case kDsp_Highpass:
      d.params[0] = 5000.f;  // cut-off Hz
      d.params[1] = 1.f;     // resonance (Q)
      break;
    case kDsp_Normalize:
      d.params[0] = 5000.f;  // fade time ms
      d.params[1] = 0.1f;    // lowest level it raises
      d.params[2] = 20.f;    // largest gain
      break;
    case kDsp_PitchShift:
      d.params[0] = 1.f;     // pitch ratio
      d.params[1] = 1024.f;  // window frames
      break;
    case kDsp_Compressor:
      d.params[0] = 0.f;   // threshold dB
      d.params[1] = 50.f;  // attack ms
      d.params[2] = 50.f;  // release ms
      d.params[3] = 0.f;   // make-up gain dB
      break;
    default:
      return 0;
  }
  const DspId id = m_nextId++;
  m_dsps[id] = d;
  return id;
}
// Stores the value as given. Limits such as the cut-off range are applied in RunDsp, which reads
// the parameters anew on each call.
bool Mixer::DspSetParameter(DspId dsp, int index, float value) {
  auto d = m_dsps.find(dsp);
  if (d == m_dsps.end() || index < 0 || index >= 6) return false;
  d->second.params[index] = value;
  return true;
}
bool Mixer::DspSetBypass(DspId dsp, bool bypass) {
  auto d = m_dsps.find(dsp);
  if (d == m_dsps.end()) return false;
  d->second.bypass = bypass;
  return true;
}
// Unlinks the DSP before erasing it: the mixing loops look ids up with m_dsps[d], which would
// create a blank entry for an id left in a list.
bool Mixer::DspRelease(DspId dsp) {
  auto d = m_dsps.find(dsp);
  if (d == m_dsps.end()) return false;
  auto b = m_buses.find(d->second.owner);
  if (b != m_buses.end()) {
    std::vector<DspId>& list = b->second.dsps;
    list.erase(std::remove(list.begin(), list.end(), dsp), list.end());
    // The bus may have lost its last DSP and with it its own buffer, so routes must be found
    // again.
    ++m_generation;
  }
  if (Voice* v = d->second.voice ? FindVoice(d->second.voice) : nullptr)
    v->dsps.erase(std::remove(v->dsps.begin(), v->dsps.end(), dsp), v->dsps.end());
  m_dsps.erase(d);
  return true;
}

// Processes interleaved stereo in place. Filter history, envelopes and delay lines stay in the DSP
// between calls, so chunk borders are not heard; a bypassed DSP leaves all of that as it is.
void Mixer::RunDsp(Dsp& d, float* buffer, uint32_t frames) {
  if (d.bypass) return;
  const float rate = float(kRate);
  switch (d.type) {
    case kDsp_Lowpass:
    case kDsp_Highpass: {
      // Kept under half the sample rate, where the filter formulas stop being usable.
      const float cutoff = std::clamp(d.params[0], 10.f, rate * 0.45f);
      const float q = std::max(0.1f, d.params[1]);
      const float w = 2.f * 3.14159265f * cutoff / rate;
      const float alpha = std::sin(w) / (2.f * q), c = std::cos(w);
      // All coefficients are divided by a0, so the loop below needs no division. The lowpass
      // passes 0 Hz at gain 1, and the highpass does so at half the sample rate.
      const float a0 = 1.f + alpha;
      const bool low = d.type == kDsp_Lowpass;
      const float b0 = (low ? (1.f - c) : (1.f + c)) / 2.f / a0;
      const float b1 = (low ? (1.f - c) : -(1.f + c)) / a0;
      const float b2 = b0;
      const float a1 = -2.f * c / a0, a2 = (1.f - alpha) / a0;
      for (uint32_t i = 0; i < frames; ++i)
        for (int s = 0; s < 2; ++s) {
          const float x = buffer[2 * i + s];
          const float y = b0 * x + b1 * d.x1[s] + b2 * d.x2[s] - a1 * d.y1[s] - a2 * d.y2[s];
          d.x2[s] = d.x1[s];
          d.x1[s] = x;
          d.y2[s] = d.y1[s];
          d.y1[s] = y;
          buffer[2 * i + s] = y;
        }
      break;
    }
    case kDsp_Normalize: {
      // Per-frame factor that lets the envelope fall to about 37 percent over the fade time.
      const float fall = std::exp(-1.f / (std::max(1.f, d.params[0]) * 0.001f * rate));
      for (uint32_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(buffer[2 * i]), std::fabs(buffer[2 * i + 1]));
        // Rises at once and falls slowly, so a loud peak is turned down on its own frame and the
        // gain creeps back afterwards.
        d.envelope = std::max(peak, d.envelope * fall);
        // Aims for a peak of 1, for both sides alike to keep the stereo image. With the defaults,
        // an envelope of 0.25 gives gain 4, while 0.01 is treated as 0.1 and gives 10; above 1 the
        // signal is turned down.
        const float gain = std::min(d.params[2], 1.f / std::max(d.envelope, d.params[1]));
        buffer[2 * i] *= gain;
        buffer[2 * i + 1] *= gain;
      }
      break;
    }
    case kDsp_PitchShift: {
      // Two read taps sweep a delay line at the pitch ratio, cross-faded so the
      // jump of one tap falls where the other is loudest.
      const size_t window = size_t(std::clamp(d.params[1], 256.f, 8192.f));
      // Sized in stereo frames, two windows long. A new window size starts again from silence,
      // since the old contents no longer fit the tap positions.
      if (d.delay.size() != window * 2 * 2) {
        d.delay.assign(window * 2 * 2, 0.f);
        d.writeAt = 0;
        d.phase = 0.f;
      }
      const size_t length = window * 2;
      const float ratio = std::clamp(d.params[0], 0.5f, 2.f);
      for (uint32_t i = 0; i < frames; ++i) {
        d.delay[d.writeAt * 2] = buffer[2 * i];
        d.delay[d.writeAt * 2 + 1] = buffer[2 * i + 1];
        // The lag changes by 1 - ratio per frame: at ratio 2 it shrinks by one while writing moves
        // on by one, so the tap reads two frames per frame, an octave up. Adding the window first
        // keeps fmod's argument from going negative.
        d.phase = std::fmod(d.phase + (1.f - ratio) + float(window), float(window));
        float out[2] = {0.f, 0.f};
        for (int tap = 0; tap < 2; ++tap) {
          const float lag = std::fmod(d.phase + float(tap) * float(window) * 0.5f, float(window));
          // Zero at lag 0 and at the full window, exactly where a tap jumps. The other tap is half
          // a window away and at its peak then.
          const float gain = std::sin(3.14159265f * lag / float(window));
          // The lag is below one window and the line holds two, so adding length keeps the
          // unsigned sum from wrapping.
          const size_t at = (d.writeAt + length - size_t(lag) - 1) % length;
          out[0] += gain * d.delay[at * 2];
          out[1] += gain * d.delay[at * 2 + 1];
        }
        // Midway between jumps both taps have gain 0.7071 and can add up to 1.414; this factor
        // brings that back to 1.
        buffer[2 * i] = out[0] * 0.7071f;
        buffer[2 * i + 1] = out[1] * 0.7071f;
        d.writeAt = (d.writeAt + 1) % length;
      }
      break;
    }
    case kDsp_Compressor: {
      const float threshold = std::pow(10.f, d.params[0] / 20.f);
      const float attack = std::exp(-1.f / (std::max(0.1f, d.params[1]) * 0.001f * rate));
      const float release = std::exp(-1.f / (std::max(0.1f, d.params[2]) * 0.001f * rate));
      const float makeup = std::pow(10.f, d.params[3] / 20.f);
      for (uint32_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(buffer[2 * i]), std::fabs(buffer[2 * i + 1]));
        // A factor near 1 follows slowly. Rising peaks use the attack time and falling ones the
        // release time.
        const float k = peak > d.envelope ? attack : release;
        d.envelope = peak + k * (d.envelope - peak);
        // Anything over the threshold is pulled down to it. At -20 dB the threshold is 0.1, so an
        // envelope of 0.4 gives 0.1 / 0.4 = 0.25 before make-up gain.
        const float gain = (d.envelope > threshold ? threshold / d.envelope : 1.f) * makeup;
        buffer[2 * i] *= gain;
        buffer[2 * i + 1] *= gain;
      }
      break;
    }
    default:
      break;
  }
}

// Walks from the bus to the root and splits the volumes in two: gain covers the buses below the
// target, send the target and those above. For a plain bus at 0.5 inside a DSP bus at 0.8, the
// target is the DSP bus, gain is 0.5 and send 0.8. It reads the active flags, so Render must
// refresh those first.
Mixer::Route Mixer::RouteOf(BusId bus) const {
  // Voices meet in the nearest bus that has DSPs (or the master); the buses on the
  // way only scale, so their volumes fold into the voice's gain.
  Route r;
  bool found = false;
  for (int guard = 0; bus && guard < 64; ++guard) {
    auto it = m_buses.find(bus);
    if (it == m_buses.end()) break;
    const Bus& b = it->second;
    if (!found && (b.active || bus == m_master)) {
      r.target = bus;
      found = true;
      // The target's volume is applied when its buffer is passed up, so it must not enter gain.
      // The reverb send skips those buffers and needs it here. The master's volume is left out of
      // both because Render applies it to the final output.
      if (bus != m_master) r.send *= b.volume;
    } else if (!found) {
      r.gain *= b.volume;
    } else if (bus != m_master) {
      r.send *= b.volume;
    }
    // One paused bus anywhere on the way pauses the voice, and pitches multiply along the whole
    // chain.
    r.paused = r.paused || b.paused;
    r.pitch *= b.pitch;
    bus = b.parent;
  }
  if (!found) r.target = m_master;
  return r;
}

// Adds the voice's next frames to its target bus: gains and step are worked out once for the
// chunk, the samples are resampled with linear interpolation, and then DSPs, reverb send and
// occlusion follow. A paused voice returns early and keeps its position.
void Mixer::MixVoice(Voice& v, uint32_t frames) {
  if (v.ended || v.paused) return;
  // The route and the bus pointer are reused until the tree changes, which saves the walk and the
  // lookup in each chunk.
  if (v.routeGeneration != m_generation) {
    v.route = RouteOf(v.bus);
    v.routeBus = &m_buses[v.route.target];
    v.routeGeneration = m_generation;
  }
  const Route& route = v.route;
  if (route.paused) return;
  const SoundData& data = *v.data;
  float gain = (v.mute ? 0.f : v.volume) * route.gain;
  float fadeStep = 0.f;
  float fade = 1.f;
  Instance* inst = nullptr;
  if (v.instance) {
    // The instance is looked up once and remembered. This relies on voices being removed before
    // their instance is erased.
    if (!v.owner) {
      auto it = m_instances.find(v.instance);
      if (it != m_instances.end()) v.owner = &it->second;
    }
    if ((inst = v.owner) != nullptr) {
      gain *= inst->mute ? 0.f : inst->volume * inst->defVolume * inst->curveGain;
      fade = inst->fade;
      fadeStep = inst->fadeStep;
    }
  }
  // Source frames per output frame: a sound at half the mixer's rate advances by 0.5.
  double step = double(data.rate) / double(kRate) * double(route.pitch);
  float targetL = gain, targetR = gain;
  if (v.mode & kChannelMode_3D) {
    // Listener-frame offset: x along the right, y up, z forward.
    float x, y, z;
    vec3k toSource;
    if (v.mode & kChannelMode_HeadRelative) {
      x = v.pos.x, y = v.pos.y, z = v.pos.z;
      // A head-relative position is already in listener axes; it is turned into world axes only
      // because the Doppler step needs a direction to compare with world velocities.
      toSource = {x * m_right.x + y * m_up.x + z * m_forward.x,
                  x * m_right.y + y * m_up.y + z * m_forward.y,
                  x * m_right.z + y * m_up.z + z * m_forward.z};
    } else {
      toSource = Sub(v.pos, m_listenerPos);
      x = Dot(toSource, m_right), y = Dot(toSource, m_up), z = Dot(toSource, m_forward);
    }
    const float distance = std::sqrt(x * x + y * y + z * z);
    // Lifted above 0 to avoid dividing by zero below, and used again as the lower bound of the
    // upper limit because std::clamp needs its bounds in order.
    const float minD = std::max(v.minDistance, 1e-4f);
    const float clamped = std::clamp(distance, minD, std::max(minD, v.maxDistance));
    // Halves with each doubling of distance. With min 1 and max 100, distance 4 gives 0.25, and
    // beyond 100 it stays at 0.01, so a far source is quiet but not silent.
    const float attenuation = minD / clamped;
    // Only the sideways part counts, so front and back sound alike. A source right at the listener
    // has no direction and is centred.
    const float pan = distance > 1e-6f ? std::clamp(x / distance, -1.f, 1.f) : 0.f;
    const float angle = (pan + 1.f) * 0.5f * kHalfPi;
    // Equal-power panning: pan -1 gives left 1 and right 0, and pan 0 gives 0.7071 on both sides.
    const float l3 = std::cos(angle), r3 = std::sin(angle);
    // panLevel blends between no direction, where both sides get the full gain, and full panning.
    targetL = gain * attenuation * ((1.f - v.panLevel) + v.panLevel * l3);
    targetR = gain * attenuation * ((1.f - v.panLevel) + v.panLevel * r3);
    if (m_doppler > 0.f && distance > 1e-6f) {
      const vec3k dir{toSource.x / distance, toSource.y / distance, toSource.z / distance};
      const float listenerToward = Dot(m_listenerVel, dir) * m_doppler;
      const float sourceAway =
          (v.mode & kChannelMode_HeadRelative) ? 0.f : Dot(v.vel, dir) * m_doppler;
      // Moving towards each other raises the pitch. A source closing in at 34 has sourceAway -34,
      // giving 340 / 306, or about 1.11. The floor of 1 keeps the ratio positive when speeds reach
      // that of sound.
      const float num = std::max(1.f, kSpeedOfSound + listenerToward);
      const float den = std::max(1.f, kSpeedOfSound + sourceAway);
      step *= double(std::clamp(num / den, 0.25f, 4.f));
    }
  }
  // A new voice starts at its target gains instead of sliding up to them, so its attack is kept.
  if (!v.gainsSet) {
    v.gainL = targetL;
    v.gainR = targetR;
    v.gainsSet = true;
  }
  // Gains move in a straight line over the chunk, because a jump at its border would click.
  const float dL = (targetL - v.gainL) / float(frames), dR = (targetR - v.gainR) / float(frames);
  float gL = v.gainL, gR = v.gainR;
  // An occluded voice, or any voice while the reverb listens, mixes alone
  // first: its dry mix feeds the send, its filtered one the bus.
  const bool occluded = (v.mode & kChannelMode_3D) && v.occlusionDirect > 1e-4f;
  const bool sends = m_sendActive && v.occlusionReverb < 1.f;
  const bool alone = occluded || sends || !v.dsps.empty();
  float* out = v.routeBus->buffer.data();
  if (alone) {
    // The buffer is shared by all voices, so it must be cleared for each one.
    m_scratch.assign(size_t(frames) * 2, 0.f);
    out = m_scratch.data();
  }
  const uint32_t channels = data.channels;
  const float* pcm = data.pcm.data();
  // A 3D source is a single point, so its channels are averaged before the panning gains apply.
  const bool mono3D = (v.mode & kChannelMode_3D) && channels > 1;
  const double startMs = v.position * 1000.0 / double(data.rate);
  double pos = v.position;
  const uint32_t limit = v.loop ? v.loopEnd : data.frames;
  const double end = double(limit);
  uint32_t i = 0;
  while (i < frames) {
    if (pos >= end) {
      if (!v.loop) {
        v.ended = true;
        break;
      }
      // Subtracting the length keeps the fraction: with a loop from 100 to 200, position 200.5
      // becomes 100.5. The test is then repeated, so a position far past the end is folded back as
      // often as needed.
      pos -= double(v.loopEnd - v.loopStart);
      continue;
    }
    // A run whose every read stays before the limit needs no wrap test.
    const double room = end - 1.0 - pos;
    uint32_t run =
        room > 0.0 ? uint32_t(std::min(double(frames - i), std::floor(room / step) + 1.0)) : 0;
    if (run > 0 && channels == 1 && fadeStep == 0.f) {
      // The constant fade folds into the gains for the run.
      float l = gL * fade, r = gR * fade;
      const float stepL = dL * fade, stepR = dR * fade;
      const uint32_t first = uint32_t(pos);
      if (step == 1.0 && pos == double(first)) {
        // Same rate, on a sample: no interpolation, a straight scaled add.
        const float* src = pcm + first;
        float* dst = out + 2 * size_t(i);
        for (uint32_t k = 0; k < run; ++k) {
          // Worked out from k rather than summed, so no pass depends on the one before it.
          const float lk = l + stepL * float(k), rk = r + stepR * float(k);
          dst[2 * k] += src[k] * lk;
          dst[2 * k + 1] += src[k] * rk;
        }
        i += run;
        pos += double(run);
      } else {
        // 32.32 fixed point: the index and fraction come from integer shifts.
        uint64_t fixed = uint64_t(pos * 4294967296.0);
        const uint64_t inc = uint64_t(step * 4294967296.0);
        for (uint32_t k = 0; k < run; ++k, ++i) {
          // The upper 32 bits are the frame and the lower 32 the fraction: position 10.25 gives i0
          // = 10 and t = 0.25.
          const uint32_t i0 = uint32_t(fixed >> 32);
          const float t = float(uint32_t(fixed)) * (1.f / 4294967296.f);
          const float smp = pcm[i0] + t * (pcm[i0 + 1] - pcm[i0]);
          out[2 * i] += smp * l;
          out[2 * i + 1] += smp * r;
          l += stepL;
          r += stepR;
          fixed += inc;
        }
        pos = double(fixed) / 4294967296.0;
      }
      // The unfaded gains move on as well, since the general path below may carry on from them.
      gL += dL * float(run);
      gR += dR * float(run);
      continue;
    }
    // One frame the general way: stereo, fading, or the frame before the wrap.
    const uint32_t i0 = uint32_t(pos);
    uint32_t i1 = i0 + 1;
    // The last frame has no successor: a loop blends towards its first frame so the seam is
    // smooth, and a one-shot repeats the frame itself.
    if (i1 >= limit) i1 = v.loop ? v.loopStart : i0;
    const float t = float(pos - double(i0));
    float left, right;
    if (channels == 1) {
      left = right = pcm[i0] + t * (pcm[i1] - pcm[i0]);
    } else {
      // Frames are interleaved, so the index is scaled by the channel count; channels after the
      // second are not heard.
      const float* a = pcm + size_t(i0) * channels;
      const float* b = pcm + size_t(i1) * channels;
      left = a[0] + t * (b[0] - a[0]);
      right = a[1] + t * (b[1] - a[1]);
      if (mono3D) left = right = 0.5f * (left + right);
    }
    out[2 * i] += left * gL * fade;
    out[2 * i + 1] += right * gR * fade;
    gL += dL;
    gR += dR;
    // A local copy falls frame by frame. The instance's own fade is stepped once in
    // FinishInstances, so all its voices start the next chunk at the same level.
    fade = std::max(0.f, fade - fadeStep);
    pos += step;
    ++i;
  }
  // Set to the exact target, which drops the rounding error that built up in the ramp.
  v.gainL = targetL;
  v.gainR = targetR;
  if (alone) {
    // The order matters: the voice's DSPs shape both paths, the send is taken next, and occlusion
    // comes last so that it dulls only the dry sound and a hidden source can still fill the room.
    for (DspId d : v.dsps) RunDsp(m_dsps[d], m_scratch.data(), frames);
    if (sends) {
      const float share = route.send * (1.f - v.occlusionReverb);
      float* send = m_send.data();
      for (uint32_t k = 0; k < frames * 2; ++k) send[k] += m_scratch[k] * share;
    }
    FilterOcclusion(v, m_scratch.data(), v.routeBus->buffer.data(), frames);
  }
  // Sync points passed in this chunk (one wrap at most per chunk).
  if (v.instance && !data.syncMs.empty()) {
    const double endMs = pos * 1000.0 / double(data.rate);
    if (endMs < startMs) v.nextSync = 0;
    while (v.nextSync < data.syncMs.size() && double(data.syncMs[v.nextSync]) <= endMs) {
      if (double(data.syncMs[v.nextSync]) >= startMs || endMs < startMs)
        m_events.push_back({v.instance, kCallback_SyncPoint});
      ++v.nextSync;
    }
  }
  v.position = pos;
  if (inst && fadeStep > 0.f && fade <= 0.f) v.ended = true;
}

// Adds the voice's own mix to the bus, and filters it on the way only if it is a 3D voice with
// noticeable direct occlusion.
void Mixer::FilterOcclusion(Voice& v, const float* scratch, float* out, uint32_t frames) {
  const float o = (v.mode & kChannelMode_3D) ? v.occlusionDirect : 0.f;
  if (o <= 1e-4f) {
    for (uint32_t k = 0; k < frames * 2; ++k) out[k] += scratch[k];
    return;
  }
  // Coefficients are recomputed only when the occlusion changes. A value of 0.5 puts the cut-off
  // at 2200 Hz and 1 at 220 Hz, before the cap tied to the sample rate.
  if (v.filterFor != o) {
    // A second-order lowpass (Q 0.7071: 12 dB an octave), lower the more occluded.
    const float cutoff = std::min(22000.f * std::pow(10.f, -2.f * o), float(kRate) * 0.45f);
    const float w = 2.f * 3.14159265f * cutoff / float(kRate);
    const float alpha = std::sin(w) / (2.f * 0.70710678f), c = std::cos(w);
    const float a0 = 1.f + alpha;
    v.fb0 = (1.f - c) / 2.f / a0;
    v.fb1 = (1.f - c) / a0;
    v.fb2 = v.fb0;
    v.fa1 = -2.f * c / a0;
    v.fa2 = (1.f - alpha) / a0;
    v.filterFor = o;
  }
  // Besides sounding duller, the voice gets quieter, down to half at full occlusion.
  const float gain = 1.f - o * 0.5f;
  for (int side = 0; side < 2; ++side) {
    float x1 = v.fx1[side], x2 = v.fx2[side], y1 = v.fy1[side], y2 = v.fy2[side];
    for (uint32_t i = 0; i < frames; ++i) {
      const float x = scratch[2 * i + side];
      const float y = v.fb0 * x + v.fb1 * x1 + v.fb2 * x2 - v.fa1 * y1 - v.fa2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[2 * i + side] += y * gain;
    }
    // The history goes back to the voice so that the next chunk continues without a step.
    v.fx1[side] = x1, v.fx2[side] = x2, v.fy1[side] = y1, v.fy2[side] = y2;
  }
}

// Using an id again replaces that zone.
void Mixer::SetReverbZone(uint32_t id, const ReverbSettings& settings, vec3k position,
                          float minDistance, float maxDistance) {
  m_zones[id] = ReverbZone{settings, position, minDistance, maxDistance};
}

void Mixer::RemoveReverbZone(uint32_t id) { m_zones.erase(id); }

// With min 10, max 30 and the listener at 15, a zone weighs (30 - 15) / 20 = 0.75 and the ambient
// reverb gets the other 0.25. The division is only reached when max is above min.
Mixer::ReverbSettings Mixer::CurrentReverb() const {
  // Full inside a zone's min distance, nothing past its max, linear between;
  // the ambient reverb fills what the zones leave.
  float weight = 0.f, wet = 0.f, decay = 0.f;
  for (const auto& [id, z] : m_zones) {
    const vec3k d = Sub(z.position, m_listenerPos);
    const float distance = std::sqrt(Dot(d, d));
    float w = 0.f;
    if (distance <= z.minDistance) w = 1.f;
    else if (distance < z.maxDistance)
      w = (z.maxDistance - distance) / (z.maxDistance - z.minDistance);
    // Weights never add up to more than 1: where zones overlap, those visited first take their
    // share and later ones get what is left.
    w = std::min(w, 1.f - weight);
    if (w <= 0.f) continue;
    weight += w;
    wet += w * z.settings.wet;
    decay += w * z.settings.decayTime;
  }
  ReverbSettings r;
  r.wet = wet + (1.f - weight) * m_ambientReverb.wet;
  r.decayTime =
      weight > 0.f ? decay + (1.f - weight) * m_ambientReverb.decayTime : m_ambientReverb.decayTime;
  return r;
}

// Four delay lines feed each other through a mixing matrix, driven by the mono sum of the send.
// The longer the decay time, the more each line keeps per pass.
void Mixer::RunReverb(const ReverbSettings& reverb, float* master, uint32_t frames) {
  static constexpr size_t kLengths[4] = {1433, 1699, 2063, 2423};  // frames, mutually prime
  ReverbNetwork& n = m_network;
  // Lines are allocated on first use, and again after Render has reset the network.
  if (n.lines[0].empty())
    for (int i = 0; i < 4; ++i) n.lines[i].assign(kLengths[i], 0.f);
  const float decay = std::max(0.05f, reverb.decayTime);
  if (n.decayFor != decay) {
    // Each pass through a line falls by its share of 60 dB over the decay time.
    for (int i = 0; i < 4; ++i) {
      // 60 dB is a factor of 1000, or 10 to the power -3. With a decay of 1 second, a line a tenth
      // of a second long would keep 10 to the power -0.3, about half, on each pass.
      n.gains[i] = std::pow(10.f, -3.f * float(kLengths[i]) / (decay * float(kRate)));
    }
    n.decayFor = decay;
  }
  const float* send = m_send.data();
  const float wet = reverb.wet * 0.5f;
  for (uint32_t i = 0; i < frames; ++i) {
    const float in = 0.5f * (send[2 * i] + send[2 * i + 1]);
    float o[4];
    for (int k = 0; k < 4; ++k) {
      // A one-pole lowpass in the loop: highs die first, as in a room.
      const float raw = n.lines[k][n.at[k]];
      n.damp[k] += 0.6f * (raw - n.damp[k]);
      o[k] = n.damp[k];
    }
    // Together with the factor 0.5 this mixes every line into every other without changing the
    // total energy, so the loss comes only from the gains and the damping and the loop cannot
    // build up.
    const float h0 = o[0] + o[1], h1 = o[0] - o[1], h2 = o[2] + o[3], h3 = o[2] - o[3];
    const float m[4] = {0.5f * (h0 + h2), 0.5f * (h1 + h3), 0.5f * (h0 - h2), 0.5f * (h1 - h3)};
    for (int k = 0; k < 4; ++k) {
      // Overwrites the slot that was just read, so a sample comes back after exactly the line's
      // length.
      n.lines[k][n.at[k]] = in + m[k] * n.gains[k];
      n.at[k] = n.at[k] + 1 == kLengths[k] ? 0 : n.at[k] + 1;
    }
    // Each side hears a different pair of lines, which gives a wide tail from a mono input.
    master[2 * i] += wet * (o[0] + o[2]);
    master[2 * i + 1] += wet * (o[1] + o[3]);
  }
}

// Steps from the bus to the root, so the master is 0. The limit ends the walk even if parents were
// to form a ring.
int Mixer::DepthOf(BusId bus) const {
  int depth = 0;
  for (auto it = m_buses.find(bus); it != m_buses.end() && it->second.parent && depth < 64;
       it = m_buses.find(it->second.parent))
    ++depth;
  return depth;
}

// Runs after each chunk is mixed, when nothing is iterating over the voices, so this is where they
// can be removed. An instance that ends is kept and can be started again.
void Mixer::FinishInstances() {
  for (auto& [id, inst] : m_instances) {
    if (!inst.playing) continue;
    if (inst.fadeStep > 0.f) {
      inst.fade = std::max(0.f, inst.fade - inst.fadeStep * float(kChunk));
    }
    bool any = inst.awaitingSound;
    for (ChannelId c : inst.voices)
      if (const Voice* v = FindVoice(c); v && !v->ended) any = true;
    if (any) continue;
    // Ended layers are held until the whole instance is done, then go together, and the finished
    // event is posted once because playing is cleared.
    for (ChannelId c : inst.voices) RemoveVoice(c);
    inst.voices.clear();
    inst.playing = false;
    m_events.push_back({id, kCallback_Finished});
  }
  for (auto it = m_voices.begin(); it != m_voices.end();) {
    if (it->second.ended && !it->second.instance) {
      const ChannelId c = it->first;
      // Moved on first, because RemoveVoice erases the entry that the iterator points at.
      ++it;
      RemoveVoice(c);
    } else {
      ++it;
    }
  }
}

// Writes interleaved stereo over out. Gains, routes and reverb settings are taken once per chunk,
// so a change is heard from the next chunk on.
void Mixer::Render(float* out, uint32_t frames) {
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kChunk, frames - done);
    // Only the master and the buses with DSPs hold a buffer this chunk.
    if (m_activeGeneration != m_generation) {
      // This must come before any voice is mixed: RouteOf reads the active flags, and voices write
      // into the buffers of the buses marked here.
      m_active.clear();
      for (auto& [id, bus] : m_buses) {
        bus.active = id == m_master || !bus.dsps.empty();
        if (bus.active && id != m_master) m_active.emplace_back(DepthOf(id), id);
      }
      // Deepest first, so a bus's DSPs see all that reaches it.
      std::sort(m_active.begin(), m_active.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      m_activeGeneration = m_generation;
    }
    m_buses[m_master].buffer.assign(size_t(n) * 2, 0.f);
    // Cleared afresh each chunk, since voices and deeper buses only add to these buffers.
    for (const auto& [depth, id] : m_active) m_buses[id].buffer.assign(size_t(n) * 2, 0.f);
    const ReverbSettings reverb = CurrentReverb();
    // The network rings on after its input stops: it runs while it holds sound.
    m_sendActive = reverb.wet > 1e-6f;
    if (m_sendActive) m_send.assign(size_t(n) * 2, 0.f);
    else if (m_network.decayFor >= 0.f) m_network = ReverbNetwork{};  // off: no old tail later
    for (auto& [id, v] : m_voices) MixVoice(v, n);
    for (const auto& [depth, id] : m_active) {
      Bus& bus = m_buses[id];
      for (DspId d : bus.dsps) RunDsp(m_dsps[d], bus.buffer.data(), n);
      // Starts at the parent, so it finds the next mixing point above this bus. That one is less
      // deep and has not been processed yet; volumes of plain buses in between arrive in up.gain.
      const Route up = RouteOf(bus.parent);
      const float gain = bus.volume * up.gain;
      float* dst = m_buses[up.target].buffer.data();
      const float* src = m_buses[id].buffer.data();
      for (uint32_t i = 0; i < n * 2; ++i) dst[i] += src[i] * gain;
    }
    Bus& master = m_buses[m_master];
    // Joins before the master's DSPs and volume, so they shape the reverb tail along with the dry
    // sound.
    if (m_sendActive) RunReverb(reverb, master.buffer.data(), n);
    for (DspId d : master.dsps) RunDsp(m_dsps[d], master.buffer.data(), n);
    for (uint32_t i = 0; i < n * 2; ++i)
      out[size_t(done) * 2 + i] = master.buffer[i] * master.volume;
    FinishInstances();
    done += n;
  }
}

// Appends to what the caller already has, oldest first, and empties the queue so each event is
// handed out once.
void Mixer::TakeEvents(std::vector<MixerEvent>* out) {
  out->insert(out->end(), m_events.begin(), m_events.end());
  m_events.clear();
}

}  // namespace paudio
