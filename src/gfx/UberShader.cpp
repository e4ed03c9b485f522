/*
 * Describes shaders assembled from optional tagged branches and picks the variant that fits the
 * current shader parameters. Each branch owns one bit of a 64-bit tag mask and lists the tags it
 * activates and excludes. Once those sets are closed, the valid combinations are enumerated into a
 * table from mask to effect entry. At draw time the cached parameter values are turned into a
 * mask, which is looked up in that table with the last answer remembered beside the values. The
 * text functions read and write the same descriptions through reflection, collecting setter errors
 * on the objects until the read is finished.
 */
#include "gfx/UberShader.h"

#include <cstring>

#include "core/Log.h"
#include "gfx/ShaderParameters.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

// Each entry's bit equals its position, and AddBranch relies on that by indexing the table with a
// bit. A new tag therefore goes at the end with the next number. Bits run past 31, so tag masks
// have to be 64 bits wide.
const ShaderBranchTag g_shaderBranchTags[kShaderBranchTagCount] = {
    {"_Bin", 0},  {"_Blm", 1},   {"_Dbg", 2},  {"_Dec", 3},  {"_Det", 4},  {"_Dep", 5},
    {"_Vel", 6},  {"_Edg", 7},   {"_Env", 8},  {"_Flg", 9},  {"_Fld", 10}, {"_Glw", 11},
    {"_La1", 12}, {"_La2", 13},  {"_Lat", 14}, {"_Nm1", 15}, {"_Nm2", 16}, {"_Pnt", 17},
    {"_Prj", 18}, {"_Rgd", 19},  {"_Shc", 20}, {"_Shr", 21}, {"_Skn", 22}, {"_Spc", 23},
    {"_Trn", 24}, {"_Mac", 25},  {"_Mt1", 26}, {"_Mt2", 27}, {"_Mt3", 28}, {"_Au1", 29},
    {"_Au2", 30}, {"_Anm", 31},  {"_Bil", 32}, {"_Lit", 33}, {"_Lta", 34}, {"_Sft", 35},
    {"_Uvd", 36}, {"_Fad", 37},  {"_Msh", 38}, {"_Wnd", 39}, {"_Sho", 40}, {"_Lrp", 41},
    {"_Hi", 42},  {"_DVtx", 43},
};

// The match is exact and case-sensitive. The result points into the static table, so branches can
// keep it without owning it.
const ShaderBranchTag* FindShaderBranchTag(const char* text) {
  if (!text) return nullptr;
  for (const ShaderBranchTag& t : g_shaderBranchTags)
    if (strcmp(t.text, text) == 0) return &t;
  return nullptr;
}

const ShaderNameRecord* FindBuiltInShader(const char* text) {
  if (!text) return nullptr;
  for (const ShaderNameRecord& r : g_builtInShaders)
    if (strcmp(r.name, text) == 0) return &r;
  return nullptr;
}

// The result lies between 1 and 128. The fraction is dropped before rounding up, so 4.9 becomes 4
// and gives 4, while 5.9 becomes 5 and p runs 1, 2, 4, 8. NaN fails the comparison with 256 and
// gives 1; 200 stops at 128.
uint32_t RoundUpToPowerOfTwo(float x) {
  // Out-of-range values saturate rather than hit the undefined conversion.
  if (!(x < 256.f)) return x != x ? 1 : 128;
  const int32_t n = x > -2.f ? int32_t(x) : -2;
  if (n <= 1) return 1;
  uint32_t p = 1;
  while (p < uint32_t(n) && p < 128) p <<= 1;
  return p;
}

// --- branches

REFLECT_DEFINE_STRUCT(UberShaderBranch, "struct UberShaderBranch")

void UberShaderBranch::DeclareAttributes(AttributeList& list) {
  using B = UberShaderBranch;
  // Goes through SetBranch so that reading a tag name also sets the branch's own bit and adds it
  // to its activations.
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<String, B>("Branch", &B::GetBranch, &B::SetBranch));
  REFLECT_MEMBER(list, B, vertexShader, "VertexShader");
  REFLECT_MEMBER(list, B, pixelShader, "PixelShader");
  REFLECT_MEMBER(list, B, stateBlock, "StateBlock");
  REFLECT_MEMBER(list, B, modifier, "Modifier");
  REFLECT_MEMBER(list, B, vertexFormat, "VertexFormat");
  REFLECT_MEMBER(list, B, performanceBranch, "PerformanceBranch");
  // Write-only in effect: they add to the masks below, which carry the values.
  for (auto [name, setter] : {std::pair{"PixelShaderRequirements", &B::SetPixelShaderRequirements},
                              std::pair{"VertexShaderExclusions", &B::SetVertexShaderExclusions},
                              std::pair{"PixelShaderExclusions", &B::SetPixelShaderExclusions}}) {
    // The getter only fills the accessor's slot. With the persistent flag cleared below, these
    // lists are accepted on input, and the tags they named are written back through the masks.
    Attribute* a = AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<String>, B>(
                                          name, &B::GetNoTags, setter));
    a->SetFlags(a->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
  }
  REFLECT_MEMBER(list, B, activations, "_ShaderBranchActivations");
  REFLECT_MEMBER(list, B, exclusions, "_ShaderBranchExclusions");
  REFLECT_MEMBER(list, B, vsRequirements, "_VertexShaderRequirements");
  REFLECT_MEMBER(list, B, psRequirements, "_PixelShaderRequirements");
  REFLECT_MEMBER(list, B, vsExclusions, "_VertexShaderExclusions");
  REFLECT_MEMBER(list, B, psExclusions, "_PixelShaderExclusions");
}

// Wipes whatever the slot held before. A branch always activates itself, so applying it or closing
// its set includes its own bit. Without a tag ownBit is 0 and the branch matches no mask.
void UberShaderBranch::Init(bool performance, const ShaderBranchTag* branchTag) {
  *this = UberShaderBranch();
  tag = branchTag;
  performanceBranch = performance;
  ownBit = branchTag ? TagMaskOf(branchTag->bit) : 0;
  activations = ownBit;
}

String UberShaderBranch::GetBranch() const { return String(tag ? tag->text : ""); }

// A setter cannot return failure, so the first unknown name is kept in unknownTag, and SetBranches
// refuses the branch later. An empty name is recorded as "(empty)" because an empty unknownTag
// means that nothing went wrong.
void UberShaderBranch::SetBranch(const String& text) {
  tag = FindShaderBranchTag(text.CStr());
  if (!tag) {
    ownBit = 0;
    if (unknownTag.IsEmpty()) unknownTag = text.IsEmpty() ? String("(empty)") : text;
    return;
  }
  ownBit = TagMaskOf(tag->bit);
  // Added with OR, not assigned, so activations already read for this branch survive whichever
  // order the attributes arrive in.
  activations |= ownBit;
}

// Adds to the mask and never clears it, so several lists can build up one mask. Unknown names are
// skipped, with the first one remembered for SetBranches to report.
void UberShaderBranch::AddTags(const Array<String>& tags, uint64_t* mask) {
  for (const String& text : tags) {
    if (const ShaderBranchTag* t = FindShaderBranchTag(text.CStr())) *mask |= TagMaskOf(t->bit);
    else if (unknownTag.IsEmpty()) unknownTag = text;
  }
}

// --- uber shaders

RTTI_DEFINE_CLASS(UberShader, RTTIObject, kMem_Graphics)

void UberShader::DeclareAttributes(AttributeList& list) {
  using U = UberShader;
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<String, U>("Shader", &U::GetShader, &U::SetShader));
  REFLECT_MEMBER(list, U, defaultVertexShader, "DefaultVertexShader");
  REFLECT_MEMBER(list, U, defaultPixelShader, "DefaultPixelShader");
  REFLECT_MEMBER(list, U, defaultStateBlock, "DefaultStateBlock");
  REFLECT_MEMBER(list, U, defaultModifiers, "DefaultModifiers");
  REFLECT_MEMBER(list, U, defaultVertexFormat, "DefaultVertexFormat");
  // The branch list is set through SetBranches, which checks it and rebuilds branchIndex; filling
  // the array directly would leave the index stale.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<UberShaderBranch>, U>(
                         "Branches", &U::GetBranches, &U::SetBranches));
}

// Marks each tag as having no branch. Zero would not do, since 0 is the index of the first branch.
UberShader::UberShader() { memset(branchIndex, kNoBranch, sizeof branchIndex); }

// A null text means no default and frees the string. Old branch slots are not wiped here, because
// AddBranch initialises each slot as it is taken. The variants go as well, since their masks
// describe the branches being dropped.
void UberShader::Init(const ShaderNameRecord* record, const char* vs, const char* ps,
                      const char* stateBlock, const char* vertexFormat, const char* modifiers) {
  shader = record;
  auto text = [](String& s, const char* t) {
    if (t) s = t;
    else s.Free();
  };
  text(defaultVertexShader, vs);
  text(defaultPixelShader, ps);
  text(defaultStateBlock, stateBlock);
  text(defaultVertexFormat, vertexFormat);
  text(defaultModifiers, modifiers);
  branchCount = 0;
  memset(branchIndex, kNoBranch, sizeof branchIndex);
  variants.Clear();
}

// Returns a pointer into the shader's own array for the caller to fill in with activations and
// exclusions. It is null when the array is full or the bit is outside the tag table.
// CloseBranchSets has to wait until every branch has been added, because it works over the whole
// set.
UberShaderBranch* UberShader::AddBranch(uint32_t tagBit, bool performance) {
  if (branchCount >= kMaxBranches || tagBit >= kShaderBranchTagCount) {
    LOG_ERROR(kLogCh_Render, "uber shader %s: no room for branch %u", shader ? shader->name : "?",
              tagBit);
    return nullptr;
  }
  UberShaderBranch& b = branches[branchCount];
  b.Init(performance, &g_shaderBranchTags[tagBit]);
  branchIndex[tagBit] = uint8_t(branchCount);
  ++branchCount;
  return &b;
}

// An unknown name leaves shader null and records the first error, which ReadUberShaderText then
// turns into a refusal.
void UberShader::SetShader(const String& text) {
  shader = FindBuiltInShader(text.CStr());
  if (!shader && readError.IsEmpty()) readError.Format("unknown shader name '%s'", text.CStr());
}

Array<UberShaderBranch> UberShader::GetBranches() const {
  Array<UberShaderBranch> out(kMem_Container);
  out.Reserve(branchCount);
  for (uint32_t i = 0; i < branchCount; ++i) out.Add(branches[i]);
  return out;
}

void UberShader::SetBranches(const Array<UberShaderBranch>& list) {
  // The first message wins, as later ones are often consequences of it.
  auto refuse = [this](const String& message) {
    if (readError.IsEmpty()) readError = message;
  };
  if (list.Count() > kMaxBranches) {
    refuse(String::Formatted("%u branches, room for %u", list.Count(), kMaxBranches));
    return;
  }
  // The whole list is checked before anything is stored, so a refused list leaves the current
  // branches as they were. Duplicates are refused because branchIndex has room for one branch per
  // tag.
  uint64_t seen = 0;
  for (const UberShaderBranch& b : list) {
    if (!b.unknownTag.IsEmpty())
      return refuse(String::Formatted("unknown tag '%s'", b.unknownTag.CStr()));
    if (!b.tag) return refuse(String("a branch without a tag"));
    if (seen & b.ownBit) return refuse(String::Formatted("tag '%s' twice", b.tag->text));
    seen |= b.ownBit;
  }
  branchCount = uint32_t(list.Count());
  memset(branchIndex, kNoBranch, sizeof branchIndex);
  // For the branches _Bin and _Trn, branchIndex[0] becomes 0 and branchIndex[24] becomes 1, while
  // the other tags stay at kNoBranch.
  for (uint32_t i = 0; i < branchCount; ++i) {
    branches[i] = list[i];
    branchIndex[branches[i].tag->bit] = uint8_t(i);
  }
}

void UberShader::CloseBranchSets(UberShader* const* table, uint32_t flags) {
  for (uint32_t id = 0; id < kBuiltInShaderCount; ++id)
    if (table[id]) table[id]->CloseBranchSets(flags);
}

// Makes each branch's sets complete on their own, so that selection and enumeration need not
// follow chains. Run it after the branches are filled in and before variants are enumerated.
void UberShader::CloseBranchSets(uint32_t flags) {
  for (uint32_t j = 0; j < branchCount; ++j) {
    UberShaderBranch& bj = branches[j];
    // Performance branches join every branch unless either side excludes the other. This comes
    // before the closure below so that whatever a performance branch activates or excludes is
    // picked up too.
    if (!(flags & kClose_NoPerformanceBranches)) {
      for (uint32_t r = 0; r < branchCount; ++r) {
        const UberShaderBranch& br = branches[r];
        if (br.performanceBranch && !(bj.exclusions & br.ownBit) && !(br.exclusions & bj.ownBit))
          bj.activations |= br.ownBit;
      }
    }
    // Repeats until a pass adds no activation. If _Fld activates _Flg, and _Flg activates _Skn and
    // excludes _Env, then _Fld ends up activating all three and excluding _Env. It terminates
    // because bits are only ever added, and the last pass has merged the exclusions of each
    // activated branch.
    for (uint64_t before = 0; before != bj.activations;) {
      before = bj.activations;
      for (uint32_t r = 0; r < branchCount; ++r) {
        if (!(bj.activations & branches[r].ownBit)) continue;
        bj.activations |= branches[r].activations;
        bj.exclusions |= branches[r].exclusions;
      }
    }
  }
}

// A mask is valid when no branch in it excludes another bit of the mask and everything its
// branches activate is present. If _Fld activates _Flg, a mask with _Fld alone fails. The empty
// mask is refused, and bits that belong to no branch are not looked for.
bool UberShader::IsValidMask(uint64_t mask) const {
  if (!mask) return false;
  for (uint32_t i = 0; i < branchCount; ++i) {
    const UberShaderBranch& b = branches[i];
    if (!(mask & b.ownBit)) continue;
    if (mask & b.exclusions) return false;
    if ((b.activations & ~b.ownBit & ~mask) != 0) return false;
  }
  return true;
}

// Translates between two numberings: in branchSet bit i means branches[i], while the result uses
// tag bits. With the branches _Bin and _Trn, the set binary 10 gives the mask of tag 24. The shift
// needs branch indices below 32.
uint64_t UberShader::GetTagMask(uint32_t branchSet) const {
  uint64_t mask = 0;
  for (uint32_t i = 0; i < branchCount; ++i)
    if (branchSet & (1u << i)) mask |= branches[i].ownBit;
  return mask;
}

void UberShader::AppendTagNames(String& text, uint32_t branchSet) const {
  for (uint32_t i = 0; i < branchCount; ++i)
    if ((branchSet & (1u << i)) && branches[i].tag) text += branches[i].tag->text;
}

// Walks all choices depth first: at each branch it recurses with the branch left out, then takes
// it and moves on. Two unrelated branches yield the second alone, the first alone, then both.
// Taking a branch strikes out those it excludes and moves those it activates from allowed to
// chosen, which prunes the search. It depends on closed sets, because the activations of a forced
// branch are not followed here.
void UberShader::EnumerateVariants(uint32_t a, uint32_t allowed, uint32_t chosen,
                                   const EffectNameTable* names, UberVariantTable* table) const {
  while (allowed && a < branchCount) {
    EnumerateVariants(a + 1, allowed, chosen, names, table);
    // The branch was struck out or is already chosen, so the recursion just made has covered
    // everything that follows.
    if (!(allowed & (1u << a))) break;
    const UberShaderBranch& ba = branches[a];
    for (uint32_t l = 0; l < branchCount; ++l) {
      const uint64_t own = branches[l].ownBit;
      if (ba.exclusions & own) allowed &= ~(1u << l);
      if (ba.activations & ~ba.ownBit & own) {
        allowed &= ~(1u << l);
        chosen |= 1u << l;
      }
    }
    chosen |= 1u << a;
    ++a;
  }
  const uint64_t mask = GetTagMask(chosen);
  // Pruning does not look back at branches chosen earlier, so conflicts with them are caught here.
  // The same set can also be reached along more than one path, hence the check for a mask already
  // stored.
  if (!IsValidMask(mask) || FindVariant(*table, mask)) return;
  char name[256];
  size_t length = 0;
  auto append = [&](const char* text) {
    const size_t n = strlen(text);
    // The strict comparison keeps one byte free for the terminator. A piece that does not fit is
    // left out whole, not cut.
    if (length + n < sizeof name) {
      memcpy(name + length, text, n);
      length += n;
    }
  };
  append(shader ? shader->name : "");
  // Tags are appended in branch order, so the order of the branches decides which shader name is
  // looked up.
  for (uint32_t i = 0; i < branchCount; ++i)
    if ((chosen & (1u << i)) && branches[i].tag) append(branches[i].tag->text);
  name[length] = 0;
  uint32_t entry = 0;
  if (names) {
    if (const ShaderNameRecord* r = FindShaderName(name)) {
      auto it = names->find(r);
      if (it != names->end()) entry = it->second;
    }
  }
  // The mask is stored even when no effect was found, with entry 0.
  AddVariant(*table, mask, entry);
}

// Null means the mask was never enumerated, which differs from a stored entry of 0.
const uint32_t* UberShader::FindVariant(const UberVariantTable& table, uint64_t mask) {
  const auto* e = table.Find(mask);
  return e ? &e->value : nullptr;
}

void UberShader::AddVariant(UberVariantTable& table, uint64_t mask, uint32_t entry) {
  table.Insert(mask, entry);
}

// --- the table of a render context

void EnumerateBuiltInVariants(UberShaderTable& table, const EffectNameTable* names) {
  // Without names nothing is enumerated, and shaders whose base name has no effect are skipped.
  // Masks already present keep their entries, so ClearBuiltInVariants has to run first when the
  // effects have changed.
  for (UberShader* u : table) {
    if (!u || !u->shader || !names) continue;
    if (!names->count(u->shader)) continue;
    // Three branches give binary 111. Shifting a 32-bit value by 32 is undefined, so a full set is
    // written out as ~0u.
    const uint32_t all = u->branchCount >= 32 ? ~0u : (1u << u->branchCount) - 1;
    u->EnumerateVariants(0, all, 0, names, &u->variants);
  }
}

// Variants are keyed by tag mask, so copying makes sense between tables whose shaders have the
// same branches. Slots that are null on either side are left alone.
void CopyBuiltInVariants(UberShaderTable& to, const UberShaderTable& from) {
  for (uint32_t id = 0; id < kBuiltInShaderCount; ++id)
    if (to[id] && from[id]) to[id]->variants = from[id]->variants;
}

void ClearBuiltInVariants(UberShaderTable& table) {
  for (UberShader* u : table)
    if (u) u->variants.Clear();
}

void DestroyBuiltInUberShaders(UberShaderTable& table) {
  for (UberShader*& u : table) {
    delete u;
    // Cleared so that a second call, or any of the loops that skip null entries, finds nothing to
    // touch.
    u = nullptr;
  }
}

// --- selection

namespace {

// An unknown parameter yields kNoCachedValue, which the readers below treat as zero or null. The
// macro keeps the answer for the rest of the run, so parameters must be findable before the first
// selection.
uint32_t CachedOffsetOf(const char* name) {
  const ShaderParameterDescriptor* d = FindShaderParameter(name);
  return d ? d->cachedOffset : kNoCachedValue;
}

// Each rule's offset is looked up once, at its first use.
#define CACHED(name)                                     \
  ([] {                                                  \
    static const uint32_t offset = CachedOffsetOf(name); \
    return offset;                                       \
  }())

// Reads parameters out of the raw block of cached values. The copies through memcpy avoid
// alignment and aliasing trouble, since the block is plain bytes.
struct Values {
  const uint8_t* bytes;

  uint32_t Word(uint32_t offset, uint32_t component = 0) const {
    if (offset == kNoCachedValue) return 0;
    uint32_t w;
    memcpy(&w, bytes + offset + 4 * component, 4);
    return w;
  }
  // Tests the bits, not a number: +0.0 is unset, whereas -0.0 has its sign bit on and counts as
  // set.
  bool Set(uint32_t offset, uint32_t component = 0) const { return Word(offset, component) != 0; }
  bool Any3(uint32_t offset) const { return Set(offset, 0) || Set(offset, 1) || Set(offset, 2); }
  // Negative values never count as below 1.0.
  bool Below1(uint32_t offset, uint32_t component = 0) const {
    // 0x3F800000 is the bit pattern of 1.0f, and non-negative floats sort like their bits. 0.5 is
    // 0x3F000000 and passes; -0.5 is 0xBF000000 and does not. A parameter without an offset reads
    // as 0 and so counts as below 1.
    return Word(offset, component) < 0x3F800000u;
  }
  int32_t Int(uint32_t offset) const { return int32_t(Word(offset)); }
  const void* Pointer(uint32_t offset) const {
    if (offset == kNoCachedValue) return nullptr;
    const void* p;
    memcpy(&p, bytes + offset, sizeof p);
    return p;
  }
};

// Collects the union of the activations and of the exclusions of each applied branch. A tag the
// shader has no branch for is ignored, so the rules can ask for tags freely. As both are unions,
// the order of the calls does not matter.
struct Applier {
  const UberShader& uber;
  uint64_t a = 0;
  uint64_t x = 0;
  void operator()(uint32_t tagBit) {
    if (const UberShaderBranch* b = uber.BranchOfTag(tagBit)) {
      a |= b->activations;
      x |= b->exclusions;
    }
  }
};

}  // namespace

// Turns the current parameter values into the tag mask of the wanted variant. The id selects which
// rules apply, and an id without rules gives 0. The values are only read.
uint64_t UberShaderTagMask(uint32_t id, const UberShader& uber, const uint8_t* cachedValues,
                           const UberDefaultTextures& defaults) {
  const Values v{cachedValues};
  Applier apply{uber};
  // Either the first transparency float is below 1, or the texture's alpha is used without being a
  // binary cut-out. Point and projected light tags below are applied to translucent draws alone.
  const bool translucent = v.Below1(CACHED("g_vTransparencyFloats")) ||
                           (v.Set(CACHED("g_bTextureAlpha")) && !v.Set(CACHED("g_bBinaryAlpha")));
  // Displacement needs a type and a real normal map; a missing map or the default one would
  // displace nothing, so the tag is dropped.
  auto uvd = [&] {
    const void* normal = v.Pointer(CACHED("g_samNormal1"));
    return v.Int(CACHED("g_eUVDisplacementType")) != 0 && normal && normal != defaults.defaultNorm;
  };
  switch (id) {
    case 0: {
      if (v.Set(CACHED("g_bBinaryAlpha"))) apply(kTag_Bin);
      if (v.Set(CACHED("g_bBloomBranch"))) apply(kTag_Blm);
      if (v.Set(CACHED("g_bDepth"))) apply(kTag_Dep);
      if (v.Set(CACHED("g_bVelocity"))) apply(kTag_Vel);
      if (v.Set(CACHED("g_bDecalTrans"))) apply(kTag_Dec);
      if (v.Set(CACHED("g_vMapScaleFloats"), 2)) apply(kTag_Det);
      if (v.Set(CACHED("g_vEnvironmentMapColor"), 0) ||
          v.Set(CACHED("g_vEnvironmentMapColor"), 1) || v.Set(CACHED("g_vEnvironmentMapColor"), 2))
        apply(kTag_Env);
      // Any colour in the first three components is enough. The fourth counts only with a bound
      // texture other than plain white: (0, 0, 0, 1) selects the tag with a custom glow map but
      // not with the white default.
      const void* glow = v.Pointer(CACHED("g_samGlow"));
      if (v.Set(CACHED("g_vGlowColor"), 0) || v.Set(CACHED("g_vGlowColor"), 1) ||
          v.Set(CACHED("g_vGlowColor"), 2) ||
          (v.Set(CACHED("g_vGlowColor"), 3) && glow && glow != defaults.white))
        apply(kTag_Glw);
      if (v.Set(CACHED("g_bFoliage"))) {
        apply(kTag_Flg);
        if (v.Set(CACHED("g_bFoliageDetail")) && (v.Set(CACHED("g_vFoliageMotionStrength"), 1) ||
                                                  v.Set(CACHED("g_vFoliageMotionStrength"), 2)))
          apply(kTag_Fld);
      }
      if (v.Set(CACHED("g_vLayerFloats"), 0)) apply(kTag_La1);
      if (v.Set(CACHED("g_vLayerFloats"), 1)) apply(kTag_La2);
      if (v.Set(CACHED("g_vLayerBlendFloats"), 0) || v.Set(CACHED("g_vLayerBlendFloats"), 1) ||
          v.Set(CACHED("g_vLayerBlendFloats"), 2))
        apply(kTag_Lat);
      if (v.Set(CACHED("g_vMapScaleFloats"), 0)) apply(kTag_Nm1);
      if (v.Set(CACHED("g_vMapScaleFloats"), 1)) apply(kTag_Nm2);
      if (v.Set(CACHED("g_bPointLightA")) && translucent) apply(kTag_Pnt);
      if (v.Set(CACHED("g_bProjectedLight")) && translucent) apply(kTag_Prj);
      if (v.Set(CACHED("g_bShadowCast"))) apply(kTag_Shc);
      if (v.Set(CACHED("g_bShadowRec"))) apply(kTag_Shr);
      if (v.Set(CACHED("g_bSkinning"))) apply(kTag_Skn);
      // Rigid skinning adds to the skinning tag and is ignored when skinning itself is off.
      if (v.Set(CACHED("g_bSkinning")) && v.Set(CACHED("g_bRigidSkinning"))) apply(kTag_Rgd);
      if (v.Set(CACHED("g_vSpecularColor"), 0) || v.Set(CACHED("g_vSpecularColor"), 1) ||
          v.Set(CACHED("g_vSpecularColor"), 2))
        apply(kTag_Spc);
      if (translucent) apply(kTag_Trn);
      break;
    }
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 11:
    case 17:
    case 18:
    case 19:
      if (v.Set(CACHED("g_bSkinning"))) apply(kTag_Skn);
      break;
    case 14: {
      if (v.Set(CACHED("g_bBinaryAlpha"))) apply(kTag_Bin);
      const void* glow = v.Pointer(CACHED("g_samGlow"));
      // Here the texture alone decides, so black is ruled out along with white.
      if (glow && glow != defaults.white && glow != defaults.black) apply(kTag_Edg);
      // Unlike id 0, where each scale selects its own tag, this asks for both scales and applies a
      // single one.
      if (v.Set(CACHED("g_vMapScaleFloats"), 0) && v.Set(CACHED("g_vMapScaleFloats"), 1))
        apply(kTag_Nm1);
      if (v.Set(CACHED("g_bPointLightA")) && translucent) apply(kTag_Pnt);
      if (v.Set(CACHED("g_bProjectedLight")) && translucent) apply(kTag_Prj);
      if (v.Set(CACHED("g_bSkinning"))) apply(kTag_Skn);
      if (translucent) apply(kTag_Trn);
      break;
    }
    case 27:
    case 28:
      if (v.Set(CACHED("g_fDeferredLightShadowAttenuation"))) apply(kTag_Shr);
      if (v.Set(CACHED("g_fDeferredLightSpecularIntensity"))) apply(kTag_Spc);
      break;
    case 39:
      if (v.Set(CACHED("g_bSkinning"))) apply(kTag_Skn);
      if (v.Below1(CACHED("g_vDebugColor"), 3)) apply(kTag_Trn);
      break;
    case 41:
      if (v.Set(CACHED("g_bBinaryAlpha"))) apply(kTag_Bin);
      if (v.Set(CACHED("g_bDepth"))) apply(kTag_Dep);
      if (v.Set(CACHED("g_bFade"))) apply(kTag_Fad);
      if (v.Set(CACHED("g_bMeshPush"))) apply(kTag_Msh);
      if (v.Set(CACHED("g_bShadowOverlay"))) apply(kTag_Sho);
      if (v.Set(CACHED("g_bWindMotion"))) apply(kTag_Wnd);
      break;
    case 92:
    case 93:
      if (v.Int(CACHED("g_eAnimationType")) == 1) apply(kTag_Anm);
      if (v.Int(CACHED("g_eBillboardOrientation")) != 0) apply(kTag_Bil);
      if (v.Set(CACHED("g_bBloomBranch"))) apply(kTag_Blm);
      // Any lighting model but 0 selects _Lit, and model 1 selects _Lta as well: model 1 asks for
      // both tags, model 2 for _Lit alone.
      if (v.Int(CACHED("g_eLightingModel")) != 0) apply(kTag_Lit);
      if (v.Int(CACHED("g_eLightingModel")) == 1) apply(kTag_Lta);
      if (v.Set(CACHED("g_bSoftParticle"))) apply(kTag_Sft);
      if (uvd()) apply(kTag_Uvd);
      break;
    case 94:
      if (v.Int(CACHED("g_eAnimationType")) == 1) apply(kTag_Anm);
      if (v.Set(CACHED("g_bBloomBranch"))) apply(kTag_Blm);
      if (uvd()) apply(kTag_Uvd);
      break;
    case 95: {
      if (v.Set(CACHED("g_bMacroTexture"))) apply(kTag_Mac);
      int32_t count = v.Int(CACHED("g_iQTMaterialCount"));
      // Clamped to 1 to 4. One material needs no tag, so 0 and 1 select none, 3 selects _Mt2, and
      // 7 is treated as 4 and selects _Mt3.
      count = count < 1 ? 1 : count > 4 ? 4 : count;
      if (count == 2) apply(kTag_Mt1);
      if (count == 3) apply(kTag_Mt2);
      if (count == 4) apply(kTag_Mt3);
      // Not clamped, so a count other than 1 or 2 selects neither tag.
      const int32_t autoCount = v.Int(CACHED("g_iQTAutoProjectMaterialCount"));
      if (autoCount == 1) apply(kTag_Au1);
      if (autoCount == 2) apply(kTag_Au2);
      if (v.Set(CACHED("g_vEnvironmentMapColor"), 0) ||
          v.Set(CACHED("g_vEnvironmentMapColor"), 1) || v.Set(CACHED("g_vEnvironmentMapColor"), 2))
        apply(kTag_Env);
      if (v.Set(CACHED("g_vQTNormalScale"), 0) || v.Set(CACHED("g_vQTNormalScale"), 1) ||
          v.Set(CACHED("g_vQTNormalScale"), 2) || v.Set(CACHED("g_vQTNormalScale"), 3))
        apply(kTag_Nm1);
      if (v.Set(CACHED("g_bShadowRec"))) apply(kTag_Shr);
      break;
    }
    case 96:
    case 97:
      if (v.Set(CACHED("g_bFade"))) apply(kTag_Fad);
      break;
    case 104:
      if (v.Set(CACHED("g_bLerpSkies"))) apply(kTag_Lrp);
      break;
    default:
      return 0;
  }
  // Exclusions win over activations, whichever branch was applied first. If one applied branch
  // activates _Env and another excludes it, _Env is missing from the result.
  return apply.a & ~apply.x;
}

// Returns the variant's entry, or 0 without a record or a matching variant. The buffer has to
// extend past kCachedValuesSize by one UberSelectionCache, where the last selection is kept.
uint32_t SelectUberShaderVariant(const ShaderNameRecord* record, const UberShader& uber,
                                 uint8_t* cachedValues, const UberDefaultTextures& defaults) {
  if (!record) return 0;
  const uint64_t mask = UberShaderTagMask(record->id, uber, cachedValues, defaults);
  UberSelectionCache cache;
  memcpy(&cache, cachedValues + kCachedValuesSize, sizeof cache);
  const uint32_t low = uint32_t(mask), high = uint32_t(mask >> 32);
  // The mask is worked out on each call; what is saved is the table lookup. The key is the shader
  // id and mask alone, so a change to the variant table goes unnoticed until one of them differs.
  if (cache.shaderId == record->id && cache.maskLow == low && cache.maskHigh == high)
    return cache.result;
  const uint32_t* found = UberShader::FindVariant(uber.variants, mask);
  // Misses are remembered too, as 0, so a missing variant is not looked up again each time. The
  // mask is kept in halves: tag 33, for instance, is bit 1 of the high word.
  cache = UberSelectionCache{record->id, low, high, found ? *found : 0};
  memcpy(cachedValues + kCachedValuesSize, &cache, sizeof cache);
  return cache.result;
}

// --- text

UberShader* ReadUberShaderText(const char* text, uint32_t length, String* error) {
  // On success the caller owns the returned shader. Its branch sets are as read: closing them and
  // enumerating variants is still to be done.
  TextInputDataStream stream(text, length);
  RTTIObject* object = nullptr;
  const bool read = ReadObject(stream, object);
  // The type has to match exactly before the cast; text that describes some other object is
  // refused.
  UberShader* uber = object && object->GetType() == UberShader::StaticType()
                         ? static_cast<UberShader*>(object)
                         : nullptr;
  String message;
  // The checks run from the most specific cause to the least, so an error noted by a setter is
  // reported ahead of a general complaint about the text or a missing shader name.
  if (!read || !uber) message = "not an uber shader";
  else if (!uber->readError.IsEmpty()) message = uber->readError;
  else if (stream.ErrorCount() > 0) message = "malformed text";
  else if (!uber->shader) message = "no shader name";
  if (message.IsEmpty()) return uber;
  if (error) *error = message;
  LOG_WARN(kLogCh_Render, "uber shader text refused: %s", message.CStr());
  // Deletes through object, not uber, so that an object of the wrong type is released as well.
  delete object;
  return nullptr;
}

// Writes the shaders in table order with a newline between them and skips empty slots. Each shader
// gets a stream of its own, released once its text has been appended.
String WriteUberShaderTable(const UberShaderTable& table) {
  String out;
  for (const UberShader* u : table) {
    if (!u) continue;
    TextOutputDataStream* stream = TextOutputDataStream::Create();
    WriteObject(*stream, u);
    if (!out.IsEmpty()) out += "\n";
    out.Append(stream->GetText());
    delete stream;
  }
  return out;
}

// --- registration

namespace {
const RTTIClassEntry kUberClasses[] = {RTTI_CLASS_ENTRY(UberShader)};
}  // namespace

void RegisterUberShaderTypes() {
  // The static initialiser makes repeated calls harmless and lets concurrent first calls wait for
  // a single registration.
  static const bool done = [] {
    RegisterClasses("uber shaders", kUberClasses);
    // Branches are a reflected struct, not a class in the table above, so their attribute list is
    // built here explicitly.
    UberShaderBranch::GetAttributes();
    using namespace ShaderVars;
    static const std::pair<const char*, int32_t> kNames[] = {
        {"kMDT_None", kMDT_None},
        {"kMDT_Wireframe", kMDT_Wireframe},
        {"kMDT_NoAlbedo", kMDT_NoAlbedo},
        {"kMDT_NoGloss", kMDT_NoGloss},
        {"kMDT_NoLayers", kMDT_NoLayers},
        {"kMDT_NoNormal1Tex", kMDT_NoNormal1Tex},
        {"kMDT_NoNormal2Tex", kMDT_NoNormal2Tex},
        {"kMDT_NoDetail", kMDT_NoDetail},
        {"kMDT_NoOcclusion", kMDT_NoOcclusion},
        {"kMDT_NoDiffuse", kMDT_NoDiffuse},
        {"kMDT_NoSpecular", kMDT_NoSpecular},
        {"kMDT_NoEnvMap", kMDT_NoEnvMap},
        {"kMDT_NoRimLight", kMDT_NoRimLight},
        {"kMDT_NoFresnel", kMDT_NoFresnel},
        {"kMDT_Grid", kMDT_Grid},
        {"kMDT_Mip", kMDT_Mip},
        {"kMDT_MipUsage", kMDT_MipUsage},
        {"kMDT_SubsetColor", kMDT_SubsetColor},
        {"kMDT_LODColor", kMDT_LODColor},
        {"kMDT_VShaderCycles", kMDT_VShaderCycles},
        {"kMDT_PShaderCycles", kMDT_PShaderCycles},
        {"kMDT_ShadowCaster", kMDT_ShadowCaster},
        {"kMDT_ShaderLOD", kMDT_ShaderLOD},
        {"kMDT_TerrainMtrlCount", kMDT_TerrainMtrlCount},
        {"kMDT_AmbmeshFadeDebug", kMDT_AmbmeshFadeDebug},
        {"kMDT_TintDecal", kMDT_TintDecal},
        {"kMDT_TintDetail", kMDT_TintDetail},
        {"kMDT_TintEnvMap", kMDT_TintEnvMap},
        {"kMDT_TintGlow", kMDT_TintGlow},
        {"kMDT_TintLayer1", kMDT_TintLayer1},
        {"kMDT_TintLayer2", kMDT_TintLayer2},
        {"kMDT_TintNormal1", kMDT_TintNormal1},
        {"kMDT_TintNormal2", kMDT_TintNormal2},
        {"kMDT_TintSpecular", kMDT_TintSpecular},
        {"kMDT_DebugColor", kMDT_DebugColor},
        {"kMDT_Xray", kMDT_Xray},
        {"kMDT_Normals", kMDT_Normals},
        {"kMDT_BumpedNormals", kMDT_BumpedNormals},
        {"kMDT_Tangents", kMDT_Tangents},
        {"kMDT_FrameMirroring", kMDT_FrameMirroring},
        {"kMDT_VertexColor1", kMDT_VertexColor1},
        {"kMDT_VertexColor2", kMDT_VertexColor2},
        {"kMDT_Albedo", kMDT_Albedo},
        {"kMDT_Gloss", kMDT_Gloss},
        {"kMDT_Translucence", kMDT_Translucence},
        {"kMDT_Incandescence", kMDT_Incandescence},
        {"kMDT_Normal1Tex", kMDT_Normal1Tex},
        {"kMDT_Normal2Tex", kMDT_Normal2Tex},
        {"kMDT_Detail", kMDT_Detail},
        {"kMDT_Transparency", kMDT_Transparency},
        {"kMDT_Layer1", kMDT_Layer1},
        {"kMDT_Layer2", kMDT_Layer2},
        {"kMDT_DepthTexture", kMDT_DepthTexture},
        {"kMDT_AmbOcc", kMDT_AmbOcc},
        {"kMDT_ShadowMap", kMDT_ShadowMap},
        {"kMDT_SSAO", kMDT_SSAO},
        {"kMDT_TexCoords1", kMDT_TexCoords1},
        {"kMDT_TexCoords2", kMDT_TexCoords2},
    };
    // Stops the build when a name is added or dropped without updating the count.
    static_assert(sizeof kNames / sizeof kNames[0] == 58);
    // The cast gives Register the enum type, which files each name under MaterialDebugType and not
    // under plain integers.
    for (const auto& [name, value] : kNames) EnumRegistry::Register(name, MaterialDebugType(value));
    return true;
  }();
  (void)done;
}
