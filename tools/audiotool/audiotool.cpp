// audiotool: builds an event project, its bank and its programmer report from
// one text source; dumps banks and projects; measures the levels of a WAV file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolCli.h"
#include "game/AppSettings.h"
#include "game/GameApp.h"
#include "platform/audio/AudioFormats.h"
#include "resources/Blob.h"
#include "resources/RsAssetFile.h"

namespace {

const char kUsage[] =
    "Usage: audiotool project SRC.evproj -o ROOT [--data DATADIR]\n"
    "       audiotool voicebank BANK.voicetext -o ROOT\n"
    "       audiotool dump FILE.fsb|FILE.fev [--data DATADIR]\n"
    "       audiotool stat FILE.wav [--from S --to S] [--band LO HI]\n"
    "  project  writes ROOT/Win/Audio/P/P.fev, ROOT/Win/Audio/P/P.fsb and\n"
    "           ROOT/Audio/Soundbanks/P/P_Win.PrRpt from the source's lines\n"
    "  voicebank speaks each line (CODE SECONDS MARKERS \"TEXT\") with espeak-ng,\n"
    "           padded or cut to its SECONDS, into ROOT/Win/Audio/BANK/L_Streaming.fsb,\n"
    "           with ROOT/Unmunged/Audio/SoundBanks/BANK/L_Streaming_Win.WvDta and .WvCue\n"
    "  dump     a bank's sub-sounds or a project's categories, groups, events, reverbs\n"
    "  stat     'left rms L right rms R' of the WAV, over a span and a band\n"
    "  --data   the data folder whose configuration gives the project key\n"
    "           (\"soundProjectKey\"; its default without --data)\n"
    "Example: audiotool dump build-release/audio/Win/Audio/Demo/Demo.fsb\n";

// What an event adds to the programmer report beyond what the project itself stores.
struct ReportFields {
  std::vector<std::pair<std::string, std::string>> values;  // key, text, in source order
  std::string cue;  // the name gameplay plays it by; empty: the event's path
};

// Everything read from one source. bank.sounds and `seconds` share an index, and so do
// project.events and `reports`; ParseSound and ParseEvent append to both of a pair together, and
// only once a line has passed its checks.
struct Source {
  paudio::Project project;
  paudio::Bank bank;
  std::map<std::string, uint32_t> sounds;  // name -> sub-sound
  std::vector<float> seconds;              // by sub-sound
  std::vector<ReportFields> reports;       // by event
};

// Without a data folder this is the key of default settings. A configuration that can't be loaded
// gives an empty string, which the callers' length check turns into an error.
std::string ProjectKey(const char* dataDir) {
  AppSettings settings;
  if (dataDir) {
    // The types are registered before LoadConfig reads data that may use them.
    RegisterBlobType();
    RegisterResourceClasses();
    const Array<String> none(kMem_Temp1);
    if (!TrelApp::LoadConfig(none, &settings, dataDir)) return {};
  }
  return settings.sound.ProjectKey();
}

// One generated sub-sound: "sound NAME tone HZ | sweep FROM TO | noise SEED | beats HZ, then
// options seconds S, amplitude A, rate R, channels C, format pcm16|adpcm|vorbis, sync MS,MS,
// syncevery MS, bpm N (beats: the tempo)".
bool ParseSound(std::istringstream& in, Source* src, std::string* error) {
  // Nothing is stored in `src` until the last three statements, so a refused line leaves the bank
  // as it was.
  std::string name, kind;
  in >> name >> kind;
  // The meaning depends on the kind: `a` is the frequency of a tone or of beats, the start of a
  // sweep or the seed of a noise; `b` is the end of a sweep.
  double a = 0.0, b = 0.0;
  if (kind == "tone" || kind == "noise" || kind == "beats") {
    in >> a;
  } else if (kind == "sweep") {
    in >> a >> b;
  } else {
    *error = "sound '" + name + "': kind '" + kind + "' is not tone, sweep, noise or beats";
    return false;
  }
  double seconds = 1.0, amplitude = 0.5, bpm = 120.0;
  uint32_t syncEvery = 0;
  uint32_t rate = 48000, channels = 1;
  paudio::SampleFormat format = paudio::SampleFormat::Pcm16;
  std::vector<uint32_t> sync;
  std::string word;
  // Options may come in any order, and a repeated one overrides the earlier value, except that
  // sync lists add up. A value that isn't a number puts the stream in a failed state, which ends
  // the loop and is told apart from the line's end below.
  while (in >> word) {
    if (word == "seconds") in >> seconds;
    else if (word == "amplitude") in >> amplitude;
    else if (word == "bpm") in >> bpm;
    else if (word == "syncevery") in >> syncEvery;
    else if (word == "rate") in >> rate;
    else if (word == "channels") in >> channels;
    else if (word == "format") {
      std::string f;
      in >> f;
      if (f == "pcm16") format = paudio::SampleFormat::Pcm16;
      else if (f == "adpcm") format = paudio::SampleFormat::ImaAdpcm;
      else if (f == "vorbis") format = paudio::SampleFormat::Vorbis;
      else {
        *error = "sound '" + name + "': format '" + f + "'";
        return false;
      }
    } else if (word == "sync") {
      std::string list;
      in >> list;
      std::stringstream items(list);
      std::string item;
      while (std::getline(items, item, ','))
        sync.push_back(uint32_t(std::strtoul(item.c_str(), nullptr, 10)));
    } else {
      *error = "sound '" + name + "': unknown word '" + word + "'";
      return false;
    }
  }
  // Running out of words sets both eof and fail. Fail without eof means that a value could not be
  // read, as in "seconds x".
  if (in.fail() && !in.eof()) {
    *error = "sound '" + name + "': a value is not a number";
    return false;
  }
  // The ranges of the doubles are written as !(in range), so that a NaN, for which every
  // comparison is false, is refused as well.
  if (!(seconds > 0.0 && seconds < 600.0) || rate == 0 || rate > paudio::kMaxRate ||
      channels == 0 || channels > paudio::kMaxChannels || !(amplitude >= 0.0 && amplitude <= 1.0) ||
      !(bpm >= 1.0 && bpm <= 1000.0)) {
    *error = "sound '" + name + "': seconds, rate, channels or amplitude out of range";
    return false;
  }
  paudio::SubSound s;
  s.format = format;
  s.rate = rate;
  s.channels = channels;
  // Truncated to whole frames: 1.5 seconds at 48000 is 72000. The loop's end is the sound's end,
  // so a looping event repeats the tail too.
  s.frames = s.loopEnd = uint32_t(seconds * rate);
  s.syncMs = sync;
  // A written sync list wins over syncevery. With 2 seconds and 500 the points are 0, 500, 1000
  // and 1500; 2000 is the end itself and is left out. The 64-bit counter can't wrap round when the
  // interval is huge.
  if (syncEvery > 0 && s.syncMs.empty())
    for (uint64_t ms = 0; ms < uint64_t(seconds * 1000.0); ms += syncEvery)
      s.syncMs.push_back(uint32_t(ms));
  std::vector<float> pcm(size_t(s.frames) * channels);
  // The state must not be zero, as xorshift would then give zeros for ever. The added 1 sees to
  // that for seed 0.
  uint64_t noise = uint64_t(a) * 2654435761u + 1;
  double phase = 0.0;
  for (uint32_t i = 0; i < s.frames; ++i) {
    double v;
    if (kind == "noise") {
      // xorshift64: the same seed gives the same bank on every machine
      noise ^= noise << 13;
      noise ^= noise >> 7;
      noise ^= noise << 17;
      // The top 53 bits fill a double's precision and give a value from 0 up to but not including
      // 1, which is stretched to the range from -1 to 1 and then scaled.
      v = amplitude * (double(noise >> 11) / double(1ull << 53) * 2.0 - 1.0);
    } else if (kind == "beats") {
      // A tone struck on every beat, dying away within it: the same each beat.
      const double beat = 60.0 / bpm;
      // Time since the last beat. At 120 bpm a beat lasts 0.5 s, so sample 30000 at 48 kHz, 0.625
      // s in, has t 0.125, where the decay has brought the level down to about 0.22.
      const double t = std::fmod(double(i) / rate, beat);
      v = amplitude * std::exp(-t * 12.0) * std::sin(2.0 * M_PI * a * t);
    } else {
      // The phase is summed sample by sample rather than computed as hz times time, because a
      // sweep changes hz at every sample and the wave must stay continuous across the change.
      const double hz = kind == "tone" ? a : a + (b - a) * double(i) / double(s.frames);
      v = amplitude * std::sin(phase);
      phase += 2.0 * M_PI * hz / rate;
    }
    // Every channel gets the same sample, so a stereo sound is the mono one twice.
    for (uint32_t c = 0; c < channels; ++c) pcm[size_t(i) * channels + c] = float(v);
  }
  // The Vorbis encoder takes the floats as they are; the other two formats start from 16-bit
  // integers.
  if (format == paudio::SampleFormat::Vorbis) {
    if (!paudio::EncodeVorbis(pcm.data(), s.frames, channels, rate, 0.6f, &s.data)) {
      *error = "sound '" + name + "': the Vorbis encoder refused it";
      return false;
    }
  } else {
    std::vector<int16_t> ints(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
      ints[i] = int16_t(std::lround(std::clamp(pcm[i], -1.f, 1.f) * 32767.f));
    if (format == paudio::SampleFormat::ImaAdpcm) {
      s.data = paudio::EncodeImaAdpcm(ints.data(), s.frames, channels);
    } else {
      // Stored low byte first whatever the machine's byte order.
      for (int16_t v : ints)
        s.data.push_back(uint8_t(uint16_t(v) & 0xFF)), s.data.push_back(uint8_t(uint16_t(v) >> 8));
    }
  }
  // The index is taken before the push, so it is the one the sound is about to get. A repeated
  // name points at the newer sound for the events that follow, while the older one stays in the
  // bank.
  src->sounds[name] = uint32_t(src->bank.sounds.size());
  src->seconds.push_back(float(seconds));
  src->bank.sounds.push_back(std::move(s));
  return true;
}

// Returns the index of the innermost group, creating the ones that are missing. A name matches
// only under the same parent: "World/Wind" and "UI/Wind" make two groups called Wind. A parent is
// added before its children and so has the lower index, which is why Report's walk up the parents
// comes to an end.
int32_t FindGroup(paudio::Project& p, const std::string& path) {
  // Groups come from event paths, made in the order they are first named.
  int32_t parent = -1;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    int32_t found = -1;
    for (size_t g = 0; g < p.groups.size(); ++g)
      if (p.groups[g].parent == parent && p.groups[g].name == part) found = int32_t(g);
    if (found < 0) {
      found = int32_t(p.groups.size());
      p.groups.push_back({part, parent});
    }
    parent = found;
  }
  return parent;
}

// Words of an event line that go into the report under the same name. A word that is neither here
// nor handled in ParseEvent is an error, so a new report field has to be added to this list.
const char* const kReportKeys[] = {
    "UnloadOnSilence",       "Duration",         "RetriggerRadius", "CutoffRadius",
    "MaxRetriggerInstances", "MinRetriggerTime", "SoundDelayTime",  "CategoriesToDuck",
    "DuckingVolumes"};

// "event [GROUP/]NAME sound S [sound S]... [category C] [3d] [headrelative] [loop]
// [programmer] [min D] [max D] [volume V] [param NAME X:Y,X:Y] [REPORTKEY VALUE]..."
bool ParseEvent(std::istringstream& in, Source* src, std::string* error) {
  std::string path;
  in >> path;
  const size_t slash = path.find_last_of('/');
  // Refuses an empty path, "/Hum" and "World/". Without any slash, npos + 1 wraps to 0, which
  // can't equal the size of a path that isn't empty.
  if (path.empty() || slash == 0 || slash + 1 == path.size()) {
    *error = "event '" + path + "' has no name";
    return false;
  }
  paudio::ProjectEvent e;
  // The id is the event's place in the list. Report writes the same id, and that is how a cue name
  // finds its event.
  e.id = int32_t(src->project.events.size());
  // "World/Hum3D" in project Demo becomes "Demo/World/Hum3D".
  e.path = src->project.name + "/" + path;
  // An event without a group sits directly under the project.
  e.group = slash == std::string::npos ? -1 : FindGroup(src->project, path.substr(0, slash));
  // An event that names no category belongs to the first one, the root.
  e.category = 0;
  ReportFields report;
  std::string word;
  while (in >> word) {
    if (word == "sound") {
      std::string s;
      in >> s;
      // Sounds are looked up as the line is read, so they have to stand above the events that use
      // them. Each further "sound" adds another layer.
      auto it = src->sounds.find(s);
      if (it == src->sounds.end()) {
        *error = "event '" + path + "': no sound '" + s + "'";
        return false;
      }
      e.layers.push_back({it->second, 1.f});
    } else if (word == "category") {
      std::string c;
      in >> c;
      // Dropped to -1 so that an unknown name isn't mistaken for the root set above.
      e.category = -1;
      for (size_t i = 0; i < src->project.categories.size(); ++i)
        if (src->project.categories[i].name == c) e.category = int32_t(i);
      if (e.category < 0) {
        *error = "event '" + path + "': no category '" + c + "'";
        return false;
      }
    } else if (word == "3d") e.is3D = true;
    else if (word == "headrelative") e.headRelative = true;
    else if (word == "loop") e.loops = true;
    else if (word == "programmer") e.programmer = true;
    else if (word == "min") in >> e.minDistance;
    else if (word == "max") in >> e.maxDistance;
    else if (word == "volume") in >> e.volume;
    else if (word == "cue") {
      // Data names some sounds by a short cue rather than the event's path; the
      // report maps it to the event by id, so the kit never sees it.
      in >> report.cue;
      // Report writes the cue between double quotes in its text form, so characters that could end
      // or escape that string are refused here.
      if (report.cue.empty() || report.cue.find_first_of("\"\\;") != std::string::npos) {
        *error = "event '" + path + "': cue '" + report.cue + "' is empty or has a quote";
        return false;
      }
      // A cue name has to lead to a single event, so a second event may not claim it.
      for (const ReportFields& other : src->reports)
        if (other.cue == report.cue) {
          *error = "event '" + path + "': cue '" + report.cue + "' is taken";
          return false;
        }
    } else if (word == "param") {
      // "param Speed 0:0,10:1" gives a curve of two points, (0, 0) and (10, 1). The order of the
      // params on the line counts, because Report numbers them by position.
      paudio::ProjectParameter p;
      std::string points;
      in >> p.name >> points;
      std::stringstream items(points);
      std::string item;
      while (std::getline(items, item, ',')) {
        paudio::CurvePoint c;
        if (std::sscanf(item.c_str(), "%f:%f", &c.x, &c.y) != 2) {
          *error = "event '" + path + "': curve point '" + item + "' is not X:Y";
          return false;
        }
        p.curve.push_back(c);
      }
      e.params.push_back(p);
    } else if (std::find(std::begin(kReportKeys), std::end(kReportKeys), word) !=
               std::end(kReportKeys)) {
      // Taken as a single word and copied into the report without quotes, so it must already be
      // written the way the report's text form expects.
      std::string value;
      in >> value;
      report.values.emplace_back(word, value);
    } else {
      *error = "event '" + path + "': unknown word '" + word + "'";
      return false;
    }
  }
  if (in.fail() && !in.eof()) {
    *error = "event '" + path + "': a value is not a number";
    return false;
  }
  // Pushed together so that the report fields keep the index of their event.
  src->project.events.push_back(e);
  src->reports.push_back(report);
  return true;
}

// Reads the source line by line and stops at the first fault. Names are resolved at once, so the
// order of lines counts: the project first, a parent category before its children, and sounds and
// categories before the events that name them.
bool ParseSource(const std::string& text, Source* src, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // A '#' starts a comment anywhere on the line, so no name or value can contain one.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb)) continue;
    bool ok = true;
    if (verb == "project") {
      in >> src->project.name;
      // The bank takes the project's name; Project writes both files under it.
      src->project.bank = src->project.name;
    } else if (src->project.name.empty()) {
      *error = "the first line is not 'project NAME'";
      ok = false;
    } else if (verb == "category") {
      std::string name, parent;
      in >> name >> parent;
      paudio::ProjectCategory c{name, -1};
      for (size_t i = 0; i < src->project.categories.size(); ++i)
        if (src->project.categories[i].name == parent) c.parent = int32_t(i);
      // The first category is the root and must name no parent; all later ones must name a
      // category already read. "category master" then "category music master" passes, while a
      // second line without a parent is refused.
      if (src->project.categories.empty() ? !parent.empty() : c.parent < 0) {
        *error =
            "category '" + name + "': parent '" + parent + "' is not known (the first is the root)";
        ok = false;
      }
      src->project.categories.push_back(c);
    } else if (verb == "sound") {
      ok = ParseSound(in, src, error);
    } else if (verb == "event") {
      ok = ParseEvent(in, src, error);
    } else if (verb == "reverb") {
      // Values the line doesn't mention keep the preset's defaults.
      paudio::ReverbPreset r;
      std::string word;
      in >> r.name;
      while (in >> word) {
        if (word == "preset") in >> r.preset;
        else if (word == "room") in >> r.room;
        else if (word == "decay") in >> r.decayTime;
        else if (word == "wet") in >> r.wetLevel;
      }
      src->project.reverbs.push_back(r);
    } else {
      *error = "unknown line '" + verb + "'";
      ok = false;
    }
    // The branches set the bare message and the line number is put in front here, in one place.
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + *error;
      return false;
    }
  }
  // An empty source gets through the loop without an error, so the two things every project needs
  // are checked at the end.
  if (src->project.name.empty() || src->project.categories.empty()) {
    *error = "no project line or no category";
    return false;
  }
  return true;
}

std::string Report(const Source& src) {
  // The report in the engine's text form, one element a line.
  std::string out = "AudioProgrammerReport {\n  Events = [\n";
  char number[64];
  for (size_t i = 0; i < src.project.events.size(); ++i) {
    const paudio::ProjectEvent& e = src.project.events[i];
    // The longest layer gives the event's length, used when the source states no Duration: layers
    // of 1.5 and 4 seconds give "Duration = 4".
    float seconds = 0.f;
    for (const paudio::WaveLayer& l : e.layers)
      seconds = std::max(seconds, src.seconds[l.subSound]);
    // The name gameplay asks for: the short cue if the event has one, otherwise its full path.
    const std::string& cue = src.reports[i].cue.empty() ? e.path : src.reports[i].cue;
    out += "    SoundProperties { Name = \"" + cue + "\"; Id = " + std::to_string(e.id) + ";";
    out += std::string(" Is3D = ") + (e.is3D ? "true" : "false") + ";";
    out += std::string(" HeadRelative = ") + (e.headRelative ? "true" : "false") + ";";
    out += std::string(" Loops = ") + (e.loops ? "true" : "false") + ";";
    bool duration = false;
    for (const auto& [key, value] : src.reports[i].values) {
      out += " " + key + " = " + value + ";";
      // Remembers a Duration from the source, so that the computed one isn't written as a second
      // value for the same field.
      duration |= key == "Duration";
    }
    if (!duration) {
      std::snprintf(number, sizeof number, "%g", double(seconds));
      out += std::string(" Duration = ") + number + ";";
    }
    if (!e.params.empty()) {
      out += " Params = {";
      // A parameter's number is its position in the event, and the project is written from the
      // same list, so both files agree.
      for (size_t p = 0; p < e.params.size(); ++p)
        out += " \"" + e.params[p].name + "\" = " + std::to_string(p) + ";";  // name = index
      out += " };";
    }
    out += i + 1 < src.project.events.size() ? " },\n" : " }\n";
  }
  out += "  ];\n  Groups = [\n";
  for (size_t g = 0; g < src.project.groups.size(); ++g) {
    // The index path: each group's place among its siblings, outermost first.
    std::vector<int> ids;
    // Climbs from the group to the top and puts each place in front of the ones found before. The
    // place is the number of earlier groups with the same parent: for World, UI, UI/Click and
    // UI/Alarm, Alarm has one earlier sibling and UI has one, which gives [ 1, 1 ].
    for (int32_t at = int32_t(g); at >= 0; at = src.project.groups[size_t(at)].parent) {
      int index = 0;
      for (int32_t k = 0; k < at; ++k)
        index += src.project.groups[size_t(k)].parent == src.project.groups[size_t(at)].parent;
      ids.insert(ids.begin(), index);
    }
    out += "    ProgrammerReportGroup { Name = \"" + src.project.groups[g].name + "\"; IDs = [";
    for (size_t k = 0; k < ids.size(); ++k) out += (k ? ", " : " ") + std::to_string(ids[k]);
    out += g + 1 < src.project.groups.size() ? " ]; },\n" : " ]; }\n";
  }
  out += "  ];\n  Reverbs = [";
  // One pair of name and preset number per reverb, in source order.
  for (size_t k = 0; k < src.project.reverbs.size(); ++k)
    out += std::string(k ? ", " : " ") + "< \"" + src.project.reverbs[k].name + "\", " +
           std::to_string(src.project.reverbs[k].preset) + " >";
  out += " ];\n}\n";
  return out;
}

// Takes text and binary alike, as std::string carries any byte.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  // A failure here is ignored because the write below then fails too and reports the path.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  if (!tool::ReplaceFile(path.c_str(), bytes.data(), bytes.size())) {
    tool::Fail("%s: cannot be written", path.c_str());
    return false;
  }
  return true;
}

// Reads, checks and encodes everything before the first write, so a faulty source leaves the
// output folder as it was. If one of the three writes fails, the files written before it stay.
int Project(const char* sourcePath, const char* root, const char* dataDir) {
  std::string text;
  if (!tool::ReadInputFile(sourcePath, &text)) return 1;
  const std::string key = ProjectKey(dataDir);
  if (key.size() != paudio::kProjectKeyLength)
    return tool::Fail("the project key (\"soundProjectKey\") is not %zu characters",
                      paudio::kProjectKeyLength);
  Source src;
  std::string error;
  if (!ParseSource(text, &src, &error)) return tool::Fail("%s: %s", sourcePath, error.c_str());
  // ParseSource takes each line by itself; this compares the finished project with the finished
  // bank.
  if (!paudio::CheckProjectAgainstBank(src.project, src.bank, &error))
    return tool::Fail("%s: %s", sourcePath, error.c_str());
  const std::string& name = src.project.name;
  const std::string media = std::string(root) + "/Win/Audio/" + name + "/" + name;
  const std::vector<uint8_t> fev = paudio::WriteProject(src.project, key.c_str());
  const std::vector<uint8_t> fsb = paudio::WriteBank(src.bank);
  if (!WriteFile(media + ".fev", std::string(fev.begin(), fev.end())) ||
      !WriteFile(media + ".fsb", std::string(fsb.begin(), fsb.end())) ||
      !WriteFile(std::string(root) + "/Audio/Soundbanks/" + name + "/" + name + "_Win.PrRpt",
                 Report(src)))
    return 1;
  std::printf("project %s: %zu events, %zu groups, %zu sub-sounds\n", name.c_str(),
              src.project.events.size(), src.project.groups.size(), src.bank.sounds.size());
  return 0;
}

// The content decides what the file is, not its extension: the bank's four-byte mark selects the
// bank dump, and anything else is read as a project. Only a project needs the key, so a bank can
// be dumped without one.
int Dump(const char* path, const char* dataDir) {
  std::string text;
  if (!tool::ReadInputFile(path, &text)) return 1;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string error;
  if (text.size() >= 4 && std::memcmp(bytes, "KQSN", 4) == 0) {
    paudio::Bank bank;
    if (!paudio::ReadBank(bytes, text.size(), &bank, &error))
      return tool::Fail("%s: %s", path, error.c_str());
    // Indexed by the value of SampleFormat, so the order has to follow that enum; slot 0 has no
    // name.
    static const char* const kFormats[] = {"", "pcm16", "adpcm", "vorbis"};
    for (size_t i = 0; i < bank.sounds.size(); ++i) {
      const paudio::SubSound& s = bank.sounds[i];
      std::printf("sound %zu %s rate %u channels %u frames %u loop %u %u sync", i,
                  kFormats[uint32_t(s.format)], s.rate, s.channels, s.frames, s.loopStart,
                  s.loopEnd);
      for (uint32_t ms : s.syncMs) std::printf(" %u", ms);
      std::printf(" bytes %zu\n", s.data.size());
    }
    return 0;
  }
  const std::string key = ProjectKey(dataDir);
  if (key.size() != paudio::kProjectKeyLength)
    return tool::Fail("the project key is not %zu characters", paudio::kProjectKeyLength);
  paudio::Project p;
  if (!paudio::ReadProject(bytes, text.size(), key.c_str(), &p, &error))
    return tool::Fail("%s: %s", path, error.c_str());
  std::printf("project %s bank %s\n", p.name.c_str(), p.bank.c_str());
  // A parent below 0 marks a category without one and prints as "-".
  for (const paudio::ProjectCategory& c : p.categories)
    std::printf("category %s parent %s\n", c.name.c_str(),
                c.parent < 0 ? "-" : p.categories[size_t(c.parent)].name.c_str());
  for (size_t g = 0; g < p.groups.size(); ++g)
    std::printf("group %s\n", paudio::GroupPath(p, int32_t(g)).c_str());
  for (const paudio::ProjectEvent& e : p.events) {
    std::printf("event %d %s%s%s%s%s min %g max %g volume %g category %s layers", e.id,
                e.path.c_str(), e.is3D ? " 3d" : "", e.headRelative ? " headrelative" : "",
                e.loops ? " loop" : "", e.programmer ? " programmer" : "", double(e.minDistance),
                double(e.maxDistance), double(e.volume),
                p.categories[size_t(e.category)].name.c_str());
    for (const paudio::WaveLayer& l : e.layers) std::printf(" %u", l.subSound);
    for (const paudio::ProjectParameter& q : e.params) std::printf(" param %s", q.name.c_str());
    std::printf("\n");
  }
  for (const paudio::ReverbPreset& r : p.reverbs)
    std::printf("reverb %s preset %d\n", r.name.c_str(), r.preset);
  return 0;
}

// 16-bit or 32-bit float PCM WAV, any channel count (the first two are read).
bool ReadWav(const std::string& bytes, uint32_t* rate, uint32_t* channels, std::vector<float>* out,
             std::string* error) {
  // memcpy because a chunk may start at an address that isn't aligned for a 32-bit read. The bytes
  // are taken in the machine's order, which must be little-endian to suit WAV. Neither helper
  // checks bounds; the callers do that first.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) {
    *error = "not a RIFF WAVE file";
    return false;
  }
  uint16_t format = 0, bits = 0;
  // Walks the chunks that follow the 12-byte header until the data chunk turns up; chunks of other
  // kinds are stepped over.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    // Written as a subtraction so that a huge size can't overflow the sum; the loop's condition
    // guarantees that at + 8 fits.
    if (size > bytes.size() - at - 8) break;
    // The fields read below end 16 bytes into the chunk, so a shorter one is passed over.
    if (!bytes.compare(at, 4, "fmt ") && size >= 16) {
      format = u16(at + 8);
      *channels = u16(at + 10);
      *rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (!bytes.compare(at, 4, "data")) {
      // In WAV, format 1 is integer PCM and 3 is float. When no fmt chunk came before the data,
      // both values are still 0 and the file is refused.
      const bool pcm16 = format == 1 && bits == 16, f32 = format == 3 && bits == 32;
      if ((!pcm16 && !f32) || *channels == 0 || *rate == 0) {
        *error = "only 16-bit PCM or 32-bit float WAV files are read";
        return false;
      }
      const size_t count = size / (pcm16 ? 2 : 4);
      out->resize(count);
      for (size_t i = 0; i < count; ++i) {
        // Dividing by 32768 maps -32768 to exactly -1, while 32767 lands just below 1.
        if (pcm16) (*out)[i] = float(int16_t(u16(at + 8 + 2 * i))) / 32768.f;
        else std::memcpy(&(*out)[i], bytes.data() + at + 8 + 4 * i, 4);
      }
      return true;
    }
    // Chunks are padded to an even length that the size doesn't count: a size of 5 moves on by 8 +
    // 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  *error = "no fmt or data chunk";
  return false;
}

// ---- Voice banks ----

// One line of a voice text: "CODE SECONDS MARKERS TEXT", MARKERS "-" or
// seconds in pairs, "a-b,c-d", each pair a span to bleep.
struct VoiceLine {
  std::string code;
  double seconds = 0.0;
  // The pairs laid flat: "1.5-2,3-3.5" is held as 1.5, 2, 3, 3.5, so the count is even.
  std::vector<double> markers;
  std::string text;
};

bool ParseVoiceText(const std::string& text, std::vector<VoiceLine>* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t start = line.find_first_not_of(" \t\r");
    // A carriage return counts as blank, so empty lines of a file with CRLF ends are skipped too.
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream in(line);
    VoiceLine v;
    std::string seconds, markers;
    in >> v.code >> seconds >> markers;
    char* end = nullptr;
    // Read as a word first so that the whole of it can be checked: "3s" leaves the s unread and is
    // refused. strtod also takes "inf" and "nan", hence the finite test.
    v.seconds = std::strtod(seconds.c_str(), &end);
    const std::string where = "line " + std::to_string(number) + " (" + v.code + ")";
    if (seconds.empty() || *end || !std::isfinite(v.seconds) || v.seconds <= 0.0 ||
        v.seconds > 90.0) {
      *error = where + ": no duration of up to 90 seconds";
      return false;
    }
    // A lone "-" means no markers.
    if (markers != "-") {
      std::stringstream spans(markers);
      std::string span;
      while (std::getline(spans, span, ',')) {
        const size_t dash = span.find('-');
        if (dash == std::string::npos) {
          *error = where + ": marker '" + span + "' has no pair";
          return false;
        }
        v.markers.push_back(std::strtod(span.substr(0, dash).c_str(), nullptr));
        v.markers.push_back(std::strtod(span.substr(dash + 1).c_str(), nullptr));
      }
      // VoiceBank packs this count into four bits, which hold at most 15; 14 is the largest number
      // of whole pairs that fits.
      if (v.markers.empty() || v.markers.size() > 14) {
        *error = where + ": markers come in one to seven pairs";
        return false;
      }
      // Checked across the flat list, so spans may touch but not overlap: "1-2,1.5-3" fails
      // because 1.5 is below 2.
      for (size_t i = 0; i < v.markers.size(); ++i)
        if (!std::isfinite(v.markers[i]) || v.markers[i] < 0.0 || v.markers[i] > v.seconds ||
            (i && v.markers[i] < v.markers[i - 1])) {
          *error = where + ": markers must ascend within the duration";
          return false;
        }
    }
    std::getline(in, v.text);
    // The text lies between the first and the last quote, so quotes inside it are kept as part of
    // the text. A single quote makes both positions equal and is refused.
    const size_t from = v.text.find('"'), to = v.text.rfind('"');
    if (from == std::string::npos || to == from) {
      *error = where + ": no quoted text";
      return false;
    }
    v.text = v.text.substr(from + 1, to - from - 1);
    out->push_back(v);
  }
  if (out->empty()) *error = "no lines";
  return !out->empty();
}

// Null for a language that isn't listed; VoiceBank turns that into an error about the file's name.
const char* EspeakVoice(const std::string& language) {
  static const std::pair<const char*, const char*> kVoices[] = {
      {"enUS", "en-us"}, {"frFR", "fr-fr"}, {"itIT", "it"},
      {"deDE", "de"},    {"esES", "es"},    {"jaJP", "ja"}};
  for (const auto& [name, voice] : kVoices)
    if (language == name) return voice;
  return nullptr;
}

// espeak-ng's wave of the text at 48 kHz, padded with silence or cut to the
// line's duration, so that no length depends on espeak's version. Run without a
// shell: the text is data.
bool SpeakLine(const VoiceLine& line, const char* voice, const std::string& scratch,
               paudio::SubSound* out, std::string* error) {
  const pid_t child = fork();
  if (child < 0) {
    *error = "espeak-ng could not be started";
    return false;
  }
  if (child == 0) {
    // Silences the child's stderr. If /dev/null can't be opened the messages merely show up.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    // The "--" ends the options, so a line that starts with a dash is spoken and not read as one.
    execlp("espeak-ng", "espeak-ng", "-v", voice, "-w", scratch.c_str(), "--", line.text.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when the program could not be started. _exit leaves without flushing the stdio
    // buffers copied from the parent, which could otherwise be written out twice.
    _exit(127);
  }
  int status = 0;
  // The wave file is complete only after the child has ended, so the wait comes before the read.
  waitpid(child, &status, 0);
  std::string bytes;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !tool::ReadInputFile(scratch.c_str(), &bytes)) {
    *error = line.code + ": espeak-ng failed (is it installed?)";
    return false;
  }
  uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
  if (!ReadWav(bytes, &rate, &channels, &samples, error)) return false;
  // The length comes from the text and not from the speech: 1.5 seconds is 72000 frames, however
  // long the wave is.
  const uint32_t frames = uint32_t(std::lround(line.seconds * 48000.0));
  const size_t have = samples.size() / channels;
  out->format = paudio::SampleFormat::Pcm16;
  out->rate = 48000;
  out->channels = 1;
  out->frames = frames;
  out->loopStart = 0;
  out->loopEnd = frames;
  // Filled with zeros first, so a wave that is too short needs no further step: what the loop
  // doesn't reach stays silent.
  out->data.assign(size_t(frames) * 2, 0);
  for (uint32_t i = 0; i < frames; ++i) {
    // Linear resampling. At a source rate of 22050, output frame 100 falls at 45.9375, which mixes
    // 1/16 of frame 45 with 15/16 of frame 46. Only the first channel is used.
    const double at = double(i) * double(rate) / 48000.0;
    const size_t k = size_t(at);
    // The mix needs the next frame as well. Stopping here also covers a wave without samples.
    if (k + 1 >= have) break;
    const double t = at - double(k);
    const double v = samples[k * channels] * (1.0 - t) + samples[(k + 1) * channels] * t;
    const int16_t pcm = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    out->data[2 * i] = uint8_t(uint16_t(pcm) & 0xFF);
    out->data[2 * i + 1] = uint8_t(uint16_t(pcm) >> 8);
  }
  return true;
}

// Drops needless zeros: 2.50 becomes "2.5" and 3.0 becomes "3".
std::string FloatText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

// SRC is BANK.voicetext, BANK "PROJECT_LANGUAGE": ROOT/Win/Audio/BANK/
// LANGUAGE_Streaming.fsb and, under ROOT/Unmunged/Audio/SoundBanks/BANK/,
// LANGUAGE_Streaming_Win.WvDta and .WvCue.
int VoiceBank(const char* sourcePath, const char* root) {
  std::string text;
  if (!tool::ReadInputFile(sourcePath, &text)) return 1;
  const std::string bank = std::filesystem::path(sourcePath).stem().string();
  // Cut at the first underscore: "Demo_enUS" gives enUS, but "My_Demo_enUS" gives "Demo_enUS",
  // which is no known language and is refused.
  const size_t cut = bank.find('_');
  const std::string language = cut == std::string::npos ? "" : bank.substr(cut + 1);
  const char* voice = EspeakVoice(language);
  if (!voice)
    return tool::Fail("%s: the file's name is not PROJECT_LANGUAGE with a known language",
                      sourcePath);
  std::vector<VoiceLine> lines;
  std::string error;
  if (!ParseVoiceText(text, &lines, &error)) return tool::Fail("%s: %s", sourcePath, error.c_str());
  paudio::Bank out;
  std::string names, lengths, indices, points;
  uint32_t markerCount = 0;
  // The process id keeps two runs at the same time apart. Every line overwrites the same file, and
  // it is removed after the last line as well as on a failure.
  const std::string scratch =
      (std::filesystem::temp_directory_path() / ("voicebank_" + std::to_string(getpid()) + ".wav"))
          .string();
  for (const VoiceLine& line : lines) {
    paudio::SubSound wave;
    if (!SpeakLine(line, voice, scratch, &wave, &error)) {
      std::remove(scratch.c_str());
      return tool::Fail("%s: %s", sourcePath, error.c_str());
    }
    // The sub-sounds and the three text lists grow in step, so entry i of each one belongs to line
    // i.
    out.sounds.push_back(std::move(wave));
    // The first three lists gain an entry for every line, so one test serves them all. The points
    // need their own, as a line may have no markers.
    const char* comma = names.empty() ? "" : ", ";
    names += comma + line.code;
    lengths += comma + FloatText(line.seconds);
    // Packs the number of the line's first marker above four bits that hold its marker count: 2
    // markers after 4 earlier ones give 4 * 16 + 2 = 66. It must be taken before the loop below
    // moves markerCount on.
    indices += comma + std::to_string(markerCount << 4 | uint32_t(line.markers.size()));
    for (double m : line.markers) {
      // Counted in steps of 2 ms, so a marker at 1.5 seconds is written as 750.
      points += (points.empty() ? "" : ", ") + std::to_string(std::lround(m * 500.0));
      ++markerCount;
    }
  }
  std::remove(scratch.c_str());
  const std::string meta =
      std::string(root) + "/Unmunged/Audio/SoundBanks/" + bank + "/" + language + "_Streaming_Win";
  const std::vector<uint8_t> fsb = paudio::WriteBank(out);
  // Written only after every line has been spoken, so a failure in the speech leaves files from an
  // earlier run untouched.
  if (!WriteFile(std::string(root) + "/Win/Audio/" + bank + "/" + language + "_Streaming.fsb",
                 std::string(fsb.begin(), fsb.end())) ||
      !WriteFile(meta + ".WvDta", "AudioWavebankData\n{\n  WavNames = [ " + names +
                                      " ];\n  WavLengths = [ " + lengths + " ];\n}\n") ||
      !WriteFile(meta + ".WvCue", "AudioWavbankMarkers\n{\n  CueIndices = [ " + indices +
                                      " ];\n  CuePoints = [ " + points + " ];\n}\n"))
    return 1;
  std::printf("voice bank %s: %zu lines, %u markers\n", bank.c_str(), lines.size(), markerCount);
  return 0;
}

// A second-order section (high- or low-pass), run twice for a steeper edge.
void Filter(std::vector<double>* x, double hz, double rate, bool high) {
  // Held below half the sample rate, above which a digital filter has no meaning: at 48000 the
  // limit is 23520 Hz.
  const double w = 2.0 * M_PI * std::clamp(hz, 1.0, rate * 0.49) / rate;
  // With a Q of 0.7071 the section has no bump at its edge and takes 3 dB off at `hz`; the two
  // passes together take about 6. All coefficients are divided by a0 here, so the loop doesn't
  // need it.
  const double alpha = std::sin(w) / (2.0 * 0.7071), c = std::cos(w), a0 = 1.0 + alpha;
  const double b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0,
               b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
  const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
  for (int pass = 0; pass < 2; ++pass) {
    // The history starts at zero for each pass, so nothing of the first pass's end leaks into the
    // start of the second.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : *x) {
      // The coefficient of x2 equals that of the newest sample in both filter types, so b0 is used
      // twice.
      const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
      // The order counts: older values are shifted on before the newer ones replace them, and the
      // output overwrites its input last.
      x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
    }
  }
}

int Stat(int argc, char** argv) {
  const char* path = argv[2];
  // Below zero means not given: no `to` runs to the end of the file, and no `lo` leaves out the
  // filters.
  double from = 0.0, to = -1.0, lo = -1.0, hi = -1.0;
  for (int i = 3; i < argc; ++i) {
    // Reads the argument after the option and moves `i` past it, so the loop doesn't take the
    // value for an option. The whole word has to be a finite number.
    auto number = [&](double* v) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *v = std::strtod(argv[++i], &end);
      return end && *end == 0 && std::isfinite(*v);
    };
    if (!std::strcmp(argv[i], "--from")) {
      if (!number(&from)) return tool::BadUsage("--from needs seconds");
    } else if (!std::strcmp(argv[i], "--to")) {
      if (!number(&to)) return tool::BadUsage("--to needs seconds");
    } else if (!std::strcmp(argv[i], "--band")) {
      // Reads LO and then HI, relying on || going from left to right.
      if (!number(&lo) || !number(&hi) || lo >= hi)
        return tool::BadUsage("--band needs LO HI, LO below HI");
    } else return tool::BadUsage();
  }
  std::string bytes, error;
  if (!tool::ReadInputFile(path, &bytes)) return 1;
  uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
  if (!ReadWav(bytes, &rate, &channels, &samples, &error))
    return tool::Fail("%s: %s", path, error.c_str());
  const size_t frames = samples.size() / channels;
  std::vector<double> side[2];
  for (int s = 0; s < 2; ++s) {
    side[s].resize(frames);
    // A mono file gives both sides the same channel and so the same level. Channels past the
    // second are ignored.
    for (size_t i = 0; i < frames; ++i)
      side[s][i] = samples[i * channels + (channels > 1 ? size_t(s) : 0)];
    // A band is a high-pass at its lower edge followed by a low-pass at its upper one. The whole
    // file is filtered, not just the span, so a span that starts later sees filters that have
    // already settled.
    if (lo >= 0.0) {
      Filter(&side[s], lo, rate, true);
      Filter(&side[s], hi, rate, false);
    }
  }
  // Seconds become frames and are held within the file: 0.5 at 48000 is frame 24000. A start past
  // the end gives an empty span.
  const size_t begin = std::min(frames, size_t(std::max(0.0, from) * rate));
  const size_t end = to < 0.0 ? frames : std::min(frames, size_t(to * rate));
  double rms[2] = {0.0, 0.0};
  for (int s = 0; s < 2; ++s) {
    for (size_t i = begin; i < end; ++i) rms[s] += side[s][i] * side[s][i];
    // An empty or reversed span reports 0 rather than dividing by zero.
    rms[s] = end > begin ? std::sqrt(rms[s] / double(end - begin)) : 0.0;
  }
  std::printf("left rms %.6f right rms %.6f\n", rms[0], rms[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("audiotool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  if (argc < 3) return tool::BadUsage();
  const std::string verb = argv[1];
  // Handled before the loop below, which would refuse stat's own options.
  if (verb == "stat") return Stat(argc, argv);
  const char* out = nullptr;
  const char* dataDir = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!std::strcmp(argv[i], "--data") && i + 1 < argc) dataDir = argv[++i];
    else return tool::BadUsage();
  }
  // Checked before any verb runs, so a wrong folder is reported as such and not as a bad key
  // later.
  if (dataDir && !tool::CheckFolder(dataDir)) return 1;
  if (verb == "project") {
    if (!out) return tool::BadUsage("project needs -o ROOT");
    return Project(argv[2], out, dataDir);
  }
  if (verb == "dump") return Dump(argv[2], dataDir);
  if (verb == "voicebank") {
    if (!out) return tool::BadUsage("voicebank needs -o ROOT");
    return VoiceBank(argv[2], out);
  }
  return tool::BadUsage();
}
