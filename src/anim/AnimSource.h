#pragma once
// The text sources of rigs and clips, and the compiler that turns a clip source
// into an animation resource: the tools' input, read through the types' extension
// loaders. Offline code: one thread at a time.
//
// Rig text, one statement a line ('#' starts a comment):
//   joint NAME PARENT [t X Y Z] [r X Y Z W] [s X Y Z]   (PARENT "-" for the root)
//   levels N0 [N1 ...]      channel NAME      bounds MINX MINY MINZ MAXX MAXY MAXZ
// Clip text:
//   rig NAME   fps F   duration SECONDS   loop START END   uncompressed
//   rotation JOINT FRAME X Y Z W      translation JOINT FRAME X Y Z
//   scale JOINT FRAME X Y Z           float CHANNEL FRAME VALUE
//   root rotation FRAME X Y Z W       root translation FRAME X Y Z
//   event SECONDS CLASS{ATTRIBUTES}
// Keys of one channel come in rising frames; between them the source is
// interpolated (rotations spherically), outside them held.
#include <cstdint>

#include "anim/AnimResource.h"
#include "anim/RigBuilder.h"
#include "core/Array.h"
#include "core/String.h"

class Rig;

struct ClipSource {
  struct Key {
    uint32_t frame;
    float v[4];
  };
  // Keys of one target: a rig joint's rotation, translation or scale, a rig
  // channel, or the root.
  struct Track {
    String name;
    Array<Key> keys{kMem_AnimData};
  };
  String rigName;
  float fps = 30.0f;
  float duration = 1.0f;
  bool uncompressed = false;
  Array<Track> rotations{kMem_AnimData}, translations{kMem_AnimData}, scales{kMem_AnimData},
      floats{kMem_AnimData};
  Track rootRotation, rootTranslation;
  Array<AnimLoopRange> loops{kMem_AnimData};
  struct Event {
    float time;
    String text;
  };
  Array<Event> events{kMem_AnimData};

  uint32_t FrameCount() const;
  // The source value of a track at a frame (components as the kind has).
  static void Evaluate(const Track& track, bool rotation, uint32_t frame, float* out);
  // The same between frames: `frame` may have a fraction.
  static void EvaluateAt(const Track& track, bool rotation, float frame, float* out);
};

// False, logged on "Anim" with the file and line, for anything malformed.
bool ParseRigSource(const char* text, size_t length, RigBuilder& out, const char* file);
bool ParseClipSource(const char* text, size_t length, ClipSource& out, const char* file);

// What compiling a clip measured, for the tools' reports.
struct ClipReport {
  uint32_t storedKeyBytes = 0;  // the compressed block, or the key lists
  uint32_t sourceKeyBytes = 0;  // every frame of every animated channel as floats
  float largestError[5] = {};   // rotation, scale, translation, float, root
  uint8_t encodings[4] = {};
};

// Compiles a clip for a rig: every rig joint is a track of the clip, the channels
// it names feed rig channels. Compressed unless the source or `uncompressed` asks
// otherwise, within the parameters' tolerances. Null (logged) on failure.
AnimResource* CompileClip(const ClipSource& source, const Rig& rig,
                          const AnimCompressionParams& params, bool uncompressed, const char* file,
                          ClipReport* report = nullptr);

// The extension loaders: "rigtext" files build rigs, "cliptext" files animation
// resources (their rig's text beside them, named "<rig>.rigtext").
void RegisterAnimSourceLoaders();
// Tools only: clips built by the loader keep their key lists.
void SetClipLoaderUncompressed(bool uncompressed);
