// animtool: the demo rig and clips from their texts, and views of the results.
//   animtool munge ROOT [--uncompressed] Type:name...   Type Rig, Anim (AnimResource)
//     or AnEL (AnimEventList): builds each from its text under ROOT/Unmunged through
//     the type's extension loader or text reader and writes ROOT/Win/Munged/<name>.<Tag>~c.
//   animtool dump ROOT Rig:NAME|Anim:NAME        what the munged file holds
//   animtool sample ROOT Anim:NAME --time T      decoded beside the source; exit 1
//                                                 beyond tolerance
//   animtool block ROOT Anim:NAME -o FILE        the compressed block (data part)
//   animtool roundtrip ROOT Type:NAME            read, write again: byte-identical?
//   animtool check FILE                          a munged file or a raw block: "ok",
//                                                 or the refusal and exit 1
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/CompressedClipWriter.h"
#include "anim/Rig.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/TextInputDataStream.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/FileSystem.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_DataFolders.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/SequentialWriteFile.h"

namespace {

const char kUsage[] =
    "Usage: animtool munge ROOT [--uncompressed] Type:name...\n"
    "       animtool dump|roundtrip ROOT Type:name\n"
    "       animtool sample ROOT Anim:name --time T\n"
    "       animtool block ROOT Anim:name -o FILE\n"
    "       animtool check FILE\n"
    "Authors rigs and clips from their texts under ROOT/Unmunged and shows what was made.\n"
    "  munge      writes the munged rig or clip of each source (compressed unless asked)\n"
    "  dump       prints a munged rig's joints or a clip's blocks and key bytes\n"
    "  roundtrip  loads a munged file, writes it again and compares the bytes\n"
    "  sample     samples a clip at time T against its source, within tolerance\n"
    "  block      writes the first compressed block of a clip to FILE\n"
    "  check      checks a munged rig or a compressed block file as the loader does\n"
    "Example: animtool dump data Anim:Characters/Walker/Walk\n";

int Usage() { return tool::BadUsage(); }

// Set once by main from the ROOT argument, before a command that builds a munged path runs.
// MungedPath reads it. The check command takes a plain file path and returns before it is set.
std::string g_root;

// Through the shared input check: a folder, a FIFO or a device is refused by kind
// with one line, never opened.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& out) {
  // The shared reader fills a string, so the bytes are copied into the vector the parsers use. On
  // a false return out is untouched, and a caller's empty vector stays empty.
  std::string bytes;
  if (!tool::ReadInputFile(path.c_str(), &bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Writes to path plus ".part" and renames at the end, so a write that fails halfway never leaves a
// truncated file under the final name.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  const std::string temp = path + ".part";
  {
    // The inner scope closes the stream before the rename. The explicit flush makes an error on
    // buffered bytes, such as a full disk, show up here as false instead of being lost in the
    // destructor.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(data), std::streamsize(size)) || !out.flush())
      return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

struct Request {
  // Points at the registry's descriptor and is not owned here. It stays null until ParseRequest
  // finds the type.
  Rs_Descriptor* type = nullptr;
  std::string name;
};

// Splits at the first colon: "Anim:Characters/Walker/Walk" gives the type AnimResource and the
// name Characters/Walker/Walk. Later colons stay in the name. A missing colon returns false with
// no message, while an unknown type prints one.
bool ParseRequest(const char* text, Request& out) {
  const char* colon = strchr(text, ':');
  if (!colon) return false;
  std::string type(text, colon);
  // The command line's short names are mapped to the registered ones before the lookup. Other type
  // names, such as Rig, pass through as written.
  if (type == "Anim") type = "AnimResource";
  if (type == "AnEL") type = "AnimEventList";
  out.type = Rs_DescriptorRegistry::Instance().FindByName(type.c_str());
  out.name = colon + 1;
  if (!out.type) fprintf(stderr, "%s: unknown type\n", text);
  return out.type != nullptr;
}

// Interns the name first and builds the file name from the record's spelling, not from the typed
// one. Needs the instance manager to exist. Returns an empty string when the name cannot be
// interned or the munged name cannot be made.
std::string MungedPath(const Request& r) {
  const RsNameRecord* record = Rs_InstanceMgr::Get()->InternName(r.name.c_str(), r.type);
  char munged[File::kMaxPath];
  if (!record || !RsAssetFile::MakeMungedName(record->name, r.type, munged, sizeof munged))
    return "";
  return g_root + "/" + Rs_GetDataFolder(kRsFolder_Munged) + "/" + munged;
}

// Returns an empty string when no source is found, which callers test with empty().
std::string SourcePath(const Request& r) {
  String source;
  if (!Rs_FindSourceFile(kRsFolder_Unmunged, r.name.c_str(), r.type, &source)) return "";
  return source.CStr();
}

// The two parts of a munged file's payload.
struct Parts {
  // The payload cut at the file header's headerSize: the first part goes to a loader as its
  // header, the rest as its data. Both are copies, so the file bytes may be released afterwards.
  std::vector<uint8_t> header, data;
  const Rs_Descriptor* type = nullptr;
};

// Checks a whole munged file and cuts its payload in two. Each refusal uses the comma operator to
// store the reason in why and still return false. The size test comes first because the header
// copy below reads kSize bytes.
bool SplitMunged(const std::vector<uint8_t>& file, Parts& out, std::string& why) {
  if (file.size() < RsMungedHeader::kSize) return why = "shorter than a munged header", false;
  uint8_t bytes[RsMungedHeader::kSize];
  memcpy(bytes, file.data(), sizeof bytes);
  const RsMungedHeader h = RsMungedHeader::Parse(bytes);
  if (h.magic != RsMungedHeader::kMagic) return why = "not a munged file", false;
  // The file is matched by type hash against the two types BuildFromParts can construct. A file of
  // another type, event lists included, leaves out.type null and is refused below.
  for (const char* name : {"Rig", "AnimResource"}) {
    const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().FindByName(name);
    if (t && t->GetTypeHash() == h.typeHash) out.type = t;
  }
  if (!out.type) return why = "munged file of another type", false;
  // Everything after the header must be payload, so both a truncated file and one with trailing
  // bytes are refused before the payload is read.
  if (h.storedSize != file.size() - RsMungedHeader::kSize)
    return why = "payload size differs", false;
  // The unpacked size is the sum of both parts, added as size_t. With headerSize 64 and mainSize
  // 200, plain holds 264 bytes: the first 64 become out.header and the other 200 out.data.
  std::vector<uint8_t> plain(size_t(h.headerSize) + h.mainSize);
  if (h.compression == 2) {
    // On entry n is the room in plain, on return the number of bytes produced. zlib fails if the
    // output would not fit, and the comparison with plain.size() catches a stream that ends early.
    uLongf n = uLongf(plain.size());
    if (uncompress(plain.data(), &n, file.data() + RsMungedHeader::kSize, uLong(h.storedSize)) !=
            Z_OK ||
        n != plain.size())
      return why = "payload does not inflate", false;
  } else if (h.compression == 1 && plain.size() == h.storedSize) {
    // Form 1 is a plain copy. The condition above has already matched the stored size to plain, so
    // the copy stays inside both buffers. Form 1 with another size falls through to the refusal.
    memcpy(plain.data(), file.data() + RsMungedHeader::kSize, plain.size());
  } else {
    return why = "unknown payload form", false;
  }
  out.header.assign(plain.begin(), plain.begin() + h.headerSize);
  out.data.assign(plain.begin() + h.headerSize, plain.end());
  return true;
}

// Hands the two parts to the loader of their type. Anything not named Rig is taken as an
// AnimResource, which holds because SplitMunged lets just those two through. A non-null result
// belongs to the caller, who frees it through the type manager's DeleteObject.
void* BuildFromParts(const Parts& p, const char* file) {
  if (!strcmp(p.type->GetName(), "Rig"))
    return Rig::Load(p.header.data(), uint32_t(p.header.size()), p.data.data(),
                     uint32_t(p.data.size()), file);
  return LoadAnimResource(p.header.data(), uint32_t(p.header.size()), p.data.data(),
                          uint32_t(p.data.size()), file);
}

// Chains path, read, split and build, and returns null if one of them fails. The path is handed
// back before the read, so the caller has it even when loading fails.
void* LoadMunged(const Request& r, std::string* path = nullptr) {
  const std::string munged = MungedPath(r);
  if (path) *path = munged;
  std::vector<uint8_t> bytes;
  if (!ReadBytes(munged, bytes)) return nullptr;
  Parts parts;
  std::string why;
  if (!SplitMunged(bytes, parts, why)) {
    fprintf(stderr, "%s: %s\n", munged.c_str(), why.c_str());
    return nullptr;
  }
  return BuildFromParts(parts, munged.c_str());
}

// A reflected text type (event lists) read from its source text; null when the
// text gives no object.
void* ReadText(const std::string& path, const Rs_Descriptor* type) {
  std::vector<uint8_t> bytes;
  if (!ReadBytes(path, bytes)) return nullptr;
  // Keeps a terminating zero behind the text for the reader, while the stream is given the length
  // without it. Five characters make a six byte buffer and a stream size of 5.
  bytes.push_back(0);
  TextInputDataStream in(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size() - 1));
  void* object = type->GetManager()->CreateObject(type);
  void* read = object;
  // The read function gets the address of the pointer and may replace or clear it. If it did, the
  // object created above is no longer what is returned and must be deleted here, or it would leak.
  type->GetReadFn()(&read, in);
  if (read != object && object) type->GetManager()->DeleteObject(type, object);
  return read;
}

// Shared by munge and roundtrip so that both write with the same parameters. The byte comparison
// in RoundTripCommand depends on that: a setting changed here affects files written earlier and
// compared now.
bool Munge(const Request& r, void* object, Array<uint8_t>& bytes) {
  RsMungeParams params;
  params.m_compression = false;
  return Rs_MungeObject(r.type, object, &params, &bytes);
}

int MungeCommand(int argc, char** argv, int first) {
  int status = 0;
  for (int i = first; i < argc; ++i) {
    if (!strcmp(argv[i], "--uncompressed")) {
      // Switches a loader-wide setting, not one for a single clip, and it is never switched back.
      // It therefore affects the names after it: in "Anim:A --uncompressed Anim:B" just B is built
      // uncompressed.
      SetClipLoaderUncompressed(true);
      continue;
    }
    Request r;
    // A malformed request ends the run with 2 at once. Sources named before it have already been
    // written. A source that fails to build is treated differently: it sets status 1 and the loop
    // goes on.
    if (!ParseRequest(argv[i], r)) return 2;
    const std::string source = SourcePath(r);
    // With no source found, dot is null and the loop below does not run, so loader and object stay
    // null and the failure message is printed.
    const char* dot = source.empty() ? nullptr : File::FindExtension(source.c_str());
    RsExtensionLoaderFn loader = nullptr;
    // Compares extensions without regard to case, and dot + 1 skips the dot itself. The loop does
    // not stop at a match, so the last matching entry in the list wins.
    for (const RsExtensionEntry* e = r.type->GetExtensionLoaders(); e && dot; e = e->next)
      if (!strcasecmp(e->extension, dot + 1)) loader = e->loader;
    void* object = loader ? loader(source.c_str(), r.type) : nullptr;
    // The text reader is the fallback for a type with no loader for this extension. A loader that
    // ran and returned null is not retried this way.
    if (!loader && !source.empty() && r.type->GetReadFn()) object = ReadText(source, r.type);
    Array<uint8_t> bytes(kMem_RsrcSystem);
    const bool ok = object && Munge(r, object, bytes);
    // The munged bytes are already in their own array, so the object can go before the file is
    // written, whether or not munging succeeded.
    if (object) r.type->GetManager()->DeleteObject(r.type, object);
    const std::string out = MungedPath(r);
    if (!ok || !WriteBytes(out, bytes.Data(), bytes.Count())) {
      fprintf(stderr, "%s: %s does not build\n", argv[i],
              source.empty() ? "no source" : source.c_str());
      status = 1;
      continue;
    }
    printf("%s -> %s (%u bytes)\n", argv[i], out.c_str(), bytes.Count());
  }
  return status;
}

const char* EncodingName(uint8_t e) {
  static const char* const kNames[] = {"float", "half", "smallest3-48", "smallest3-32",
                                       "bitpacked"};
  // The limit must match the number of names above. A byte of 5 or more comes from the file and
  // would index past the table.
  return e < 5 ? kNames[e] : "unknown";
}

void DumpRig(const Rig& rig, const std::string& name) {
  printf("rig %s\n", name.c_str());
  printf("joints %u\n", rig.m_jointCount);
  printf("levels %u:", rig.m_levelCount);
  for (uint32_t k = 0; k < rig.m_levelCount; ++k) printf(" %u", rig.m_jointsPerLevel[k]);
  printf("\nchannels %u:", rig.m_channelCount);
  for (uint32_t c = 0; c < rig.m_channelCount; ++c) printf(" %s", rig.ChannelName(c));
  printf("\n");
  for (uint32_t j = 0; j < rig.m_jointCount; ++j) {
    const JointTransform& b = rig.m_bindPose[j];
    // A negative parent index marks a joint without a parent and is printed as "-". It has to be
    // tested before the cast to uint8_t, which would turn -1 into 255.
    const int16_t p = rig.m_parents[j];
    printf("joint %2u %-8s parent %-8s t (%.3f %.3f %.3f)\n", j, rig.JointName(uint8_t(j)),
           p < 0 ? "-" : rig.JointName(uint8_t(p)), b.translation.x, b.translation.y,
           b.translation.z);
  }
  printf("bounds (%.3f %.3f %.3f) (%.3f %.3f %.3f)\n", rig.m_boundsMin.x, rig.m_boundsMin.y,
         rig.m_boundsMin.z, rig.m_boundsMax.x, rig.m_boundsMax.y, rig.m_boundsMax.z);
}

// The clip's source and rig, compiled again to measure it.
bool Recompile(const Request& r, const AnimResource& record, ClipReport& report, ClipSource& source,
               Rig*& rig) {
  // Fills report, source and rig for the caller. A rig that was built belongs to the caller, who
  // must start with a null pointer and delete it. False means a text is missing or does not parse,
  // or the rig does not build.
  const std::string path = SourcePath(r);
  std::vector<uint8_t> text;
  if (path.empty() || !ReadBytes(path, text)) return false;
  if (!ParseClipSource(reinterpret_cast<const char*>(text.data()), text.size(), source,
                       path.c_str()))
    return false;
  // The rig text is looked for in the clip's own folder: a clip at a/b/Walk.x naming rig Walker
  // gives a/b/Walker.rigtext. Without a slash rfind returns npos, npos + 1 wraps to 0, and the
  // folder part is empty.
  const std::string rigPath =
      path.substr(0, path.rfind('/') + 1) + source.rigName.CStr() + ".rigtext";
  std::vector<uint8_t> rigText;
  RigBuilder builder;
  if (!ReadBytes(rigPath, rigText) || !ParseRigSource(reinterpret_cast<const char*>(rigText.data()),
                                                      rigText.size(), builder, rigPath.c_str()))
    return false;
  rig = builder.Build(rigPath.c_str());
  if (!rig) return false;
  AnimCompressionParams params;
  // Compiled in the same kind as the munged clip, so the report describes a comparable result.
  // Just the report is wanted, so the new clip is deleted straight away.
  AnimResource* again =
      CompileClip(source, *rig, params, record.m_clip->GetKind() == kAnimKind_Uncompressed,
                  path.c_str(), &report);
  delete again;
  return true;
}

void DumpAnim(const Request& r, const AnimResource& a) {
  const SkeletalAnimation& clip = *a.m_clip;
  const bool compressed = clip.GetKind() == kAnimKind_Compressed;
  printf("anim %s\n", r.name.c_str());
  printf("kind %s\n", compressed ? "compressed" : "uncompressed");
  printf("duration %.4f joints %u floats %u root motion %s\n", clip.GetDuration(),
         clip.GetJointCount(), clip.GetFloatChannelCount(), clip.HasRootMotion() ? "yes" : "no");
  if (compressed) {
    // The cast is valid because the kind was checked. Fields are copied out with memcpy since the
    // header is a raw byte block, where reading through a typed pointer could break alignment and
    // aliasing rules.
    const uint8_t* h = static_cast<const CompressedSkeletalAnimation&>(clip).Header();
    float fps;
    memcpy(&fps, h + compressed_layout::kFps, 4);
    uint16_t entries, counts[8], fixed;
    memcpy(&entries, h + compressed_layout::kFrameEntries, 2);
    // Sixteen bytes are eight 16-bit counts, in pairs of constant and animated for rotation,
    // scale, translation and float. Translation is k = 2 below and so uses counts[4] and
    // counts[5].
    memcpy(counts, h + compressed_layout::kCounts, 16);
    memcpy(&fixed, h + compressed_layout::kFixedSize, 2);
    printf("fps %.2f bytes %u fixed part %u\n", fps,
           static_cast<const CompressedSkeletalAnimation&>(clip).Size(), fixed);
    uint32_t frameTable;
    memcpy(&frameTable, h + compressed_layout::kFrameTable, 4);
    // The table holds one entry more than there are blocks. With entries = 4 this prints 3, and
    // the loop visits entries 0 to 2, leaving out the last.
    printf("blocks %u:", entries - 1u);
    for (uint32_t k = 0; k + 1 < entries; ++k) {
      uint16_t fr[2];
      // The stored offset counts from the frameTable field itself, not from the start of the
      // header, which is why kFrameTable is added again. Entries are 4 bytes, two 16-bit values.
      memcpy(fr, h + compressed_layout::kFrameTable + frameTable + 4 * k, 4);
      printf(" %u+%u", fr[0], fr[1]);
    }
    printf("\n");
    static const char* const kKinds[] = {"rotation", "scale", "translation", "float"};
    for (int k = 0; k < 4; ++k)
      printf("%-11s %-12s constant %u animated %u\n", kKinds[k],
             EncodingName(h[compressed_layout::kEncodings + k]), counts[2 * k], counts[2 * k + 1]);
  }
  printf("side tables: joints");
  for (uint32_t i = 0; i < a.m_trackJointCount; ++i) printf(" %u", a.m_trackJoints[i]);
  printf(" channels");
  for (uint32_t i = 0; i < a.m_channelCount; ++i) printf(" %u", a.m_channelMap[i]);
  printf("\nroot velocity (%.3f %.3f %.3f) speed %.3f turn %.3f\n", a.m_rootVelocity.x,
         a.m_rootVelocity.y, a.m_rootVelocity.z, a.m_motionSpeed, a.m_turnRate);
  printf("loop ranges %u:", a.m_loopRanges.Count());
  for (const AnimLoopRange& l : a.m_loopRanges) printf(" [%.3f, %.3f]", l.start, l.end);
  printf("\nevents %u:", a.m_events.Count());
  for (const AnimEventKey& e : a.m_events)
    printf(" %.3f %s", e.m_time, e.m_event->GetType()->GetName().CStr());
  printf("\n");
  ClipReport report;
  ClipSource source;
  Rig* rig = nullptr;
  // The measurements need the source texts. Without them this section is left out and the dump
  // still succeeds. The delete below covers both cases, since rig may be null.
  if (Recompile(r, a, report, source, rig)) {
    printf("key bytes stored %u source %u\n", report.storedKeyBytes, report.sourceKeyBytes);
    if (compressed)
      printf("largest error rotation %.5f scale %.5f translation %.5f float %.5f root %.5f\n",
             report.largestError[0], report.largestError[1], report.largestError[2],
             report.largestError[3], report.largestError[4]);
  }
  delete rig;
}

int DumpCommand(const Request& r) {
  void* object = LoadMunged(r);
  if (!object) return 1;
  // The object comes back as void*, so the requested type decides the cast.
  if (!strcmp(r.type->GetName(), "Rig")) DumpRig(*static_cast<Rig*>(object), r.name);
  else DumpAnim(r, *static_cast<AnimResource*>(object));
  r.type->GetManager()->DeleteObject(r.type, object);
  return 0;
}

// Decodes the munged clip at one time and compares it with the source text evaluated at the same
// moment. Rotation, scale and translation tracks are compared. Returns 1 when the clip or its
// source cannot be had or a component is beyond tolerance.
int SampleCommand(const Request& r, float time) {
  auto* a = static_cast<AnimResource*>(LoadMunged(r));
  if (!a) return 1;
  ClipReport report;
  ClipSource source;
  Rig* rig = nullptr;
  int status = 0;
  if (!Recompile(r, *a, report, source, rig)) {
    fprintf(stderr, "%s: no source to compare with\n", r.name.c_str());
    status = 1;
  } else {
    AnimCompressionParams params;
    // The source between its frames, as the clip interpolates them.
    const float frame = std::fmin(std::fmax(time, 0.0f), source.duration) * source.fps;
    std::vector<JointTransform> pose(rig->m_jointCount, JointTransform::kIdentity);
    // Starts from the bind pose, so a joint that SamplePose does not write holds the rig's own
    // transform.
    for (uint32_t j = 0; j < rig->m_jointCount; ++j) pose[j] = rig->m_bindPose[j];
    a->m_clip->SamplePose(pose.data(), time, rig->m_jointCount);
    float worst = 0.0f;
    auto compare = [&](const Array<ClipSource::Track>& list, bool rotation, int part, float tol) {
      for (const ClipSource::Track& t : list) {
        float want[4] = {0, 0, 0, 1};
        ClipSource::EvaluateAt(t, rotation, frame, want);
        uint32_t j = 0;
        while (j < rig->m_jointCount && strcmp(rig->JointName(uint8_t(j)), t.name.CStr())) ++j;
        // Reads the components as an array from x onwards, which relies on x, y, z and, for
        // rotations, w lying next to each other in that order.
        const float* got = part == 0   ? &pose[j].rotation.x
                           : part == 1 ? &pose[j].scale.x
                                       : &pose[j].translation.x;
        // A quaternion and its negation are the same rotation. A negative dot product means the
        // two sides differ in sign, so the source is flipped: decoded (0, 0, 0, 1) against source
        // (0, 0, 0, -1) then differs by 0 and not by 2.
        float sign = 1.0f;
        if (rotation &&
            got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3] < 0)
          sign = -1.0f;
        for (int c = 0; c < (rotation ? 4 : 3); ++c) {
          const float e = std::fabs(got[c] - sign * want[c]);
          printf("%s %s[%d] decoded %.5f source %.5f\n", t.name.CStr(),
                 part == 0   ? "rotation"
                 : part == 1 ? "scale"
                             : "translation",
                 c, got[c], sign * want[c]);
          // One component beyond tolerance decides the exit code, but the loop goes on so that
          // every value is printed.
          if (e > tol) status = 1;
          worst = std::fmax(worst, e);
        }
      }
    };
    // The polynomial blend of float-stored rotations adds its own error.
    compare(source.rotations, true, 0, 0.004f);
    // Scale and translation are allowed 1 percent more than the default compression tolerance, the
    // same defaults Recompile uses. A tolerance of 0.001 would become 0.00101.
    compare(source.scales, false, 1, params.m_scaleTolerance * 1.01f);
    compare(source.translations, false, 2, params.m_positionTolerance * 1.01f);
    // The largest difference is taken over all three kinds, while the verdict was made with each
    // kind's own limit. A largest difference of 0.003 from a rotation is within its 0.004 even if
    // a translation may not differ that much.
    printf("time %.3f frame %.2f largest difference %.5f: %s\n", time, double(frame), worst,
           status ? "beyond tolerance" : "within tolerance");
  }
  delete rig;
  r.type->GetManager()->DeleteObject(r.type, a);
  return status;
}

int BlockCommand(const Request& r, const char* out) {
  auto* a = static_cast<AnimResource*>(LoadMunged(r));
  if (!a) return 1;
  int status = 0;
  if (a->m_clip->GetKind() != kAnimKind_Compressed) {
    fprintf(stderr, "%s: the clip is not compressed\n", r.name.c_str());
    status = 1;
  } else {
    const auto* c = static_cast<const CompressedSkeletalAnimation*>(a->m_clip);
    // Writes the clip's block without a munged header, so the check command takes such a file
    // through its raw block branch. The bytes belong to the clip, so it is deleted after the
    // write.
    if (!WriteBytes(out, c->Header(), c->Size())) status = 1;
    else printf("%s: %u bytes to %s\n", r.name.c_str(), c->Size(), out);
  }
  r.type->GetManager()->DeleteObject(r.type, a);
  return status;
}

int RoundTripCommand(const Request& r) {
  std::string path;
  void* object = LoadMunged(r, &path);
  if (!object) return 1;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  const bool ok = Munge(r, object, bytes);
  r.type->GetManager()->DeleteObject(r.type, object);
  std::vector<uint8_t> stored;
  // LoadMunged gives back the object and not the bytes, so the file is read a second time. Sizes
  // are compared before memcmp, which keeps the comparison inside both buffers.
  ReadBytes(path, stored);
  if (!ok || stored.size() != bytes.Count() || memcmp(stored.data(), bytes.Data(), stored.size())) {
    printf("%s: written again differs\n", r.name.c_str());
    return 1;
  }
  printf("%s: identical (%u bytes)\n", r.name.c_str(), bytes.Count());
  return 0;
}

// Refusals are logged on "Anim": echo them for the caller.
void PrintLine(void*, int, int, const char* text) { fprintf(stdout, "%s\n", text); }

// Runs the loaders on a bare file path, without ROOT or the instance manager. The listener is
// attached around the load so that the loader's own refusal text reaches standard output.
int CheckCommand(const char* path) {
  std::vector<uint8_t> bytes;
  if (!ReadBytes(path, bytes)) return 1;
  Log::Get().AddListener(&PrintLine, nullptr);
  bool ok;
  bool munged = false;
  // The magic number decides between the two forms. A file shorter than a munged header cannot be
  // one and goes to the raw block loader, which gives the verdict.
  if (bytes.size() >= RsMungedHeader::kSize) {
    uint8_t head[RsMungedHeader::kSize];
    memcpy(head, bytes.data(), sizeof head);
    munged = RsMungedHeader::Parse(head).magic == RsMungedHeader::kMagic;
  }
  if (munged) {
    Parts parts;
    std::string why;
    ok = SplitMunged(bytes, parts, why);
    if (!ok) printf("%s: %s\n", path, why.c_str());
    // A failed split skips the build, so object stays null and ok ends up false. The descriptor
    // found from the file's hash is used for the delete, as there is no request here.
    void* object = ok ? BuildFromParts(parts, path) : nullptr;
    ok = object != nullptr;
    if (object) parts.type->GetManager()->DeleteObject(parts.type, object);
  } else {
    CompressedSkeletalAnimation* clip =
        CompressedSkeletalAnimation::Load(bytes.data(), uint32_t(bytes.size()), path);
    ok = clip != nullptr;
    delete clip;
  }
  Log::Get().RemoveListener(nullptr, &PrintLine);
  if (ok) printf("ok\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("animtool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command != "munge" && command != "dump" && command != "roundtrip" && command != "sample" &&
      command != "block" && command != "check")
    return Usage();
  // Comes before any command, because ParseRequest looks types up in the registry and SplitMunged
  // compares their hashes.
  InitAnimGlobals();
  // Munged text types carry their schema's hash, as the game computes it.
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();
  // Leaves before the file system and instance manager are set up, so there is nothing to shut
  // down on this path.
  if (command == "check") return CheckCommand(argv[2]);
  g_root = argv[2];
  Log::Get().AddListener([](void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); },
                         nullptr);
  InitPlatformFileSystem();
  File::SetReadRoot(argv[2]);
  File::SetWriteRoot(argv[2]);
  // Must exist before a command runs, since MungedPath asks Rs_InstanceMgr::Get() for it.
  auto* instances = new Rs_InstanceMgr;
  // Event lists name clips: their references resolve to the munged clips.
  Rs_CreateAssetFilePool(true);
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  int status = 2;
  Request r;
  if (command == "munge") {
    status = MungeCommand(argc, argv, 3);
  } else if (argc >= 4 && ParseRequest(argv[3], r)) {
    if (command == "dump" && argc == 4) status = DumpCommand(r);
    else if (command == "roundtrip" && argc == 4) status = RoundTripCommand(r);
    else if (command == "sample" && argc == 6 && !strcmp(argv[4], "--time"))
      status = SampleCommand(r, strtof(argv[5], nullptr));
    else if (command == "block" && argc == 6 && !strcmp(argv[4], "-o"))
      status = BlockCommand(r, argv[5]);
    else status = Usage();
  } else {
    status = Usage();
  }
  // Torn down in reverse order of setup: the manager, whose openers include the asset file one,
  // goes before the asset file pool is freed. Commands return their status instead of exiting, so
  // this is reached after failures too.
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  return status;
}
