// The renderer's 23 uber shaders, fixed in the program.
#include <initializer_list>

#include "gfx/UberShader.h"

namespace {

// One branch of an uber shader as a table row. A null string means the branch keeps what AddBranch
// gave it, and an empty list adds no bits, so a row names just what differs.
struct BranchDef {
  uint32_t tag;
  bool performance = false;
  std::initializer_list<uint32_t> act = {};
  std::initializer_list<uint32_t> excl = {};
  const char* vs = nullptr;
  const char* ps = nullptr;
  const char* stateBlock = nullptr;
  const char* modifier = nullptr;
  const char* vertexFormat = nullptr;
  std::initializer_list<uint32_t> psReq = {};
  std::initializer_list<uint32_t> psExcl = {};
};

// Joins the tags' single masks into one 64-bit set; an empty list gives 0.
uint64_t MaskOf(std::initializer_list<uint32_t> tags) {
  uint64_t m = 0;
  for (uint32_t t : tags) m |= TagMaskOf(t);
  return m;
}

// Adds the rows to the shader in the order given. The rows are read during the call, so the
// temporary lists at the call sites live long enough.
void AddBranches(UberShader* u, std::initializer_list<BranchDef> defs) {
  for (const BranchDef& d : defs) {
    UberShaderBranch* b = u->AddBranch(d.tag, d.performance);
    // The first branch that cannot be added ends the whole list, so the rows after it are left out
    // as well.
    if (!b) return;
    // The masks are merged with OR, so bits that AddBranch may have set itself survive.
    b->activations |= MaskOf(d.act);
    b->exclusions |= MaskOf(d.excl);
    b->psRequirements |= MaskOf(d.psReq);
    b->psExclusions |= MaskOf(d.psExcl);
    // From here on a null field is skipped instead of copied, which is what lets a row pass a
    // shader name conditionally, as the particle shaders do with vposPS.
    if (d.vs) b->vertexShader = d.vs;
    if (d.ps) b->pixelShader = d.ps;
    if (d.stateBlock) b->stateBlock = d.stateBlock;
    if (d.modifier) b->modifier = d.modifier;
    if (d.vertexFormat) b->vertexFormat = d.vertexFormat;
  }
}

// The id picks the record in g_builtInShaders, while the table slot comes from that record's own
// id. The result is owned by the table and is returned so that branches can be added to it. A null
// vertexFormat or modifiers is passed on as it is.
UberShader* Make(UberShaderTable& table, uint32_t id, const char* vs, const char* ps,
                 const char* stateBlock, const char* vertexFormat,
                 const char* modifiers = nullptr) {
  return CreateBuiltInUberShader(&g_builtInShaders[id], table, vs, ps, stateBlock, vertexFormat,
                                 modifiers);
}

constexpr const char* kSkin = "kVERTTYPE_Skin_Compact";
constexpr const char* kMeshCompact = "kVERTTYPE_Mesh_Compact";
constexpr const char* kAlphaBlend = "AlphaBlendStateBlock";

// Builds shader 0, the one with the most branches. Activations form chains from row to row: Lat
// names La2, La2 names La1 and La1 names Shr. When a tag is removed or renamed, the lists of the
// other rows have to be followed too.
void BuildRenderMesh(UberShaderTable& t) {
  UberShader* u = Make(t, 0, "RenderMeshVS", "RenderMeshPS", "OpaqueStateBlock", kMeshCompact);
  // These are the eight tags whose rows below set performance. Blm, Dbg, Dep and Vel activate the
  // whole set, so a new performance row must be added here as well if those four are to include
  // it. The list's storage lives as long as this local, so the copies in the rows stay valid
  // through the AddBranches call.
  const std::initializer_list<uint32_t> kAllPerf = {kTag_Det, kTag_La1, kTag_La2, kTag_Lat,
                                                    kTag_Nm1, kTag_Nm2, kTag_Shr, kTag_Spc};
  // Bin and Dep are a pair: both name RenderMeshPSDepth, but Bin has Dep in psReq and Dep has Bin
  // in psExcl. The two conditions cannot hold for the same set of tags, so changing one row means
  // checking the other.
  AddBranches(
      u,
      {
          {.tag = kTag_Bin,
           .excl = {kTag_Dec},
           .ps = "RenderMeshPSDepth",
           .modifier = "AlphaTestEnable = true",
           .psReq = {kTag_Dep}},
          {.tag = kTag_Blm,
           .act = kAllPerf,
           .excl = {kTag_Bin, kTag_Dbg, kTag_Dec, kTag_Env, kTag_Glw, kTag_Pnt, kTag_Prj, kTag_Trn},
           .stateBlock = "BloomStateBlock"},
          {.tag = kTag_Dbg, .act = kAllPerf, .excl = {kTag_Env, kTag_Pnt, kTag_Prj}},
          {.tag = kTag_Dec, .act = {kTag_Nm1, kTag_Shr, kTag_Trn}},
          {.tag = kTag_Dep,
           .act = kAllPerf,
           .excl = {kTag_Blm, kTag_Dbg, kTag_Dec, kTag_Env, kTag_Glw, kTag_Trn},
           .vs = "RenderMeshVSDepth",
           .ps = "RenderMeshPSDepth",
           .stateBlock = "DefaultStateBlock",
           .modifier = "ColorWriteEnable = 15",
           .psExcl = {kTag_Bin}},
          {.tag = kTag_Det, .performance = true, .act = {kTag_La2, kTag_Nm2}},
          {.tag = kTag_Env, .act = {kTag_Nm1}, .excl = {kTag_Dec}},
          {.tag = kTag_Flg, .excl = {kTag_Dec, kTag_Skn}},
          {.tag = kTag_Fld, .act = {kTag_Flg, kTag_Nm1}},
          {.tag = kTag_Glw, .act = {kTag_Nm1}, .excl = {kTag_Dec}},
          {.tag = kTag_La1, .performance = true, .act = {kTag_Shr}},
          {.tag = kTag_La2, .performance = true, .act = {kTag_La1}},
          {.tag = kTag_Lat, .performance = true, .act = {kTag_La2, kTag_Nm2, kTag_Spc}},
          {.tag = kTag_Nm1, .performance = true, .act = {kTag_Shr}},
          {.tag = kTag_Nm2, .performance = true, .act = {kTag_Nm1}},
          {.tag = kTag_Pnt, .act = {kTag_Trn, kTag_Nm2}},
          {.tag = kTag_Prj, .act = {kTag_Trn, kTag_Nm2}},
          {.tag = kTag_Rgd, .act = {kTag_Skn}},
          {.tag = kTag_Shc,
           .act = {kTag_Dep},
           .stateBlock = "DefaultStateBlock",
           .modifier = "ZFunc = LessEqual"},
          {.tag = kTag_Shr, .performance = true},
          {.tag = kTag_Skn, .vertexFormat = kSkin},
          {.tag = kTag_Spc, .performance = true, .act = {kTag_Shr}},
          {.tag = kTag_Trn, .act = {kTag_Spc}, .stateBlock = kAlphaBlend},
          {.tag = kTag_Vel,
           .act = kAllPerf,
           .excl = {kTag_Dep},
           .vs = "RenderMeshVSDepth",
           .ps = "RenderMeshPSDepth",
           .stateBlock = "DefaultStateBlock"},
      });
}

// Builds the ten shaders whose single branch is Skn. They share the compact mesh vertex format,
// which the branch replaces with the skinned one, so another shader of this kind needs just a row
// in kDefs.
void BuildSkinOnly(UberShaderTable& t) {
  struct Def {
    uint32_t id;
    const char* vs;
    const char* ps;
    const char* stateBlock;
  };
  static const Def kDefs[] = {
      {1, "RenderLightVS", "RenderLightPS", "AdditiveStateBlock"},
      {2, "RenderSoftLightVS", "RenderLightFalloffPS", "AdditiveStateBlock"},
      {3, "RenderSoftLightBillboardVS", "RenderLightFalloffBillboardPS", "AdditiveStateBlock"},
      {4, "RenderStreamVS", "RenderStreamPS", "DefaultStateBlock"},
      {7, "RenderLavaNewVS", "RenderLavaNewPS", "DefaultStateBlock"},
      {8, "RenderSimpleVolumeFogVS", "RenderSimpleVolumeFogPS", "DefaultStateBlock"},
      {11, "RenderGhostVS", "RenderGhostPS", "DefaultStateBlock"},
      {17, "RenderCloakVS", "RenderCloakPS", "DefaultStateBlock"},
      {18, "RenderMultiScrollVS", "RenderMultiScrollPS", "DefaultStateBlock"},
      {19, "RenderVideoScreenVS", "RenderVideoScreenPS", "DefaultStateBlock"},
  };
  for (const Def& d : kDefs)
    AddBranches(Make(t, d.id, d.vs, d.ps, d.stateBlock, kMeshCompact),
                {{.tag = kTag_Skn, .vertexFormat = kSkin}});
}

// Builds the shaders whose branch lists differ too much for a shared table. Each Make puts its
// shader into the table before its branches are added.
void BuildOthers(UberShaderTable& t) {
  // Pnt and Prj activate Trn, the row that brings the alpha-blend state block; neither names a
  // state block of its own.
  AddBranches(Make(t, 14, "RenderHairVS", "RenderHairPS", "OpaqueStateBlock", kMeshCompact),
              {
                  {.tag = kTag_Bin, .modifier = "AlphaTestEnable = true"},
                  {.tag = kTag_Dbg},
                  {.tag = kTag_Edg},
                  {.tag = kTag_Nm1},
                  {.tag = kTag_Pnt, .act = {kTag_Trn}},
                  {.tag = kTag_Prj, .act = {kTag_Trn}},
                  {.tag = kTag_Skn, .vertexFormat = kSkin},
                  {.tag = kTag_Trn, .stateBlock = kAlphaBlend},
              });
  // The point light here and the projected light after it take the same two branches, state block
  // and vertex format, and differ in id and shader names.
  AddBranches(Make(t, 27, "RenderDeferredPointLightVS", "RenderDeferredPointLightPS",
                   "DeferredLightStateBlock", "kVERTTYPE_DeferredLight"),
              {{.tag = kTag_Shr}, {.tag = kTag_Spc}});
  AddBranches(Make(t, 28, "RenderDeferredProjectedLightVS", "RenderDeferredProjectedLightPS",
                   "DeferredLightStateBlock", "kVERTTYPE_DeferredLight"),
              {{.tag = kTag_Shr}, {.tag = kTag_Spc}});
  AddBranches(
      Make(t, 39, "RenderDebugMeshVS", "RenderDebugMeshPS", "OpaqueStateBlock", kMeshCompact),
      {{.tag = kTag_Skn, .vertexFormat = kSkin}, {.tag = kTag_Trn, .stateBlock = kAlphaBlend}});
  // Bin and Dep split the depth pixel shader between them as they do in RenderMesh. Dep activates
  // Sho and Fad excludes Sho, and Dep also excludes Fad directly, so the fade is kept apart from
  // the depth branch from both sides.
  AddBranches(Make(t, 41, "RenderAmbMeshVS", "RenderAmbMeshPS", "DefaultStateBlock", nullptr,
                   "Cullmode = None"),
              {
                  {.tag = kTag_Bin,
                   .ps = "RenderAmbMeshDepthPS",
                   .modifier = "AlphaTestEnable = true",
                   .psReq = {kTag_Dep}},
                  {.tag = kTag_Dbg, .act = {kTag_Wnd}},
                  {.tag = kTag_Dep,
                   .act = {kTag_Sho},
                   .excl = {kTag_Dbg, kTag_Fad},
                   .vs = "RenderAmbMeshDepthVS",
                   .ps = "RenderAmbMeshDepthPS",
                   .stateBlock = "DefaultStateBlock",
                   .modifier = "ColorWriteEnable = 15",
                   .psExcl = {kTag_Bin}},
                  {.tag = kTag_Fad, .excl = {kTag_Msh, kTag_Sho}},
                  {.tag = kTag_Msh, .act = {kTag_Sho, kTag_Wnd}},
                  {.tag = kTag_Sho},
                  {.tag = kTag_Wnd, .performance = true},
              });
  // Ids 92 and 93 share one branch list, so a change to a row below reaches both shaders.
  for (uint32_t id : {92u, 93u}) {
    UberShader* u = id == 92 ? Make(t, 92, "ParticleAdvancedVS", "ParticleAdvancedPS",
                                    "ParticleAdditiveStateBlock", nullptr)
                             : Make(t, 93, "ParticleNormalAdvancedVS", "ParticleNormalAdvancedPS",
                                    "ParticleAdditiveStateBlock", nullptr);
    // Null for id 93, where AddBranches then leaves the pixel shader of Sft and Uvd alone. For id
    // 92 both branches name the same replacement, so it does not matter which of them supplies it.
    const char* vposPS = id == 92 ? "ParticleAdvancedVposPS" : nullptr;
    AddBranches(u,
                {
                    {.tag = kTag_Anm},
                    {.tag = kTag_Bil, .performance = true},
                    {.tag = kTag_Blm, .excl = {kTag_Dbg}, .stateBlock = "ParticleBloomStateBlock"},
                    {.tag = kTag_Dbg,
                     .act = {kTag_Bil},
                     .excl = {kTag_Anm, kTag_Lit, kTag_Lta, kTag_Sft, kTag_Uvd}},
                    {.tag = kTag_Lit},
                    {.tag = kTag_Lta, .act = {kTag_Lit}},
                    {.tag = kTag_Sft, .ps = vposPS},
                    {.tag = kTag_Uvd, .ps = vposPS},
                });
  }
  // Much like the particle list but without Bil, Lit, Lta and Sft, so the exclusions of Dbg shrink
  // to Anm and Uvd.
  AddBranches(
      Make(t, 94, "RibbonAdvancedVS", "RibbonAdvancedPS", "ParticleAdditiveStateBlock", nullptr),
      {
          {.tag = kTag_Anm},
          {.tag = kTag_Blm, .excl = {kTag_Dbg}, .stateBlock = "ParticleBloomStateBlock"},
          {.tag = kTag_Dbg, .excl = {kTag_Anm, kTag_Uvd}},
          {.tag = kTag_Uvd, .ps = "RibbonAdvancedPSVPOS"},
      });
  // Mt3 activates Mt2 and Mt2 activates Mt1, so the layers build on one another. Dbg lists every
  // other tag of this shader except Au1 and Au2; a new row has to be added to its list by hand.
  AddBranches(Make(t, 95, "RenderQuadTerrainVS", "RenderQuadTerrainPS", "OpaqueStateBlock",
                   "kVERTTYPE_QuadTerrain_Compact"),
              {
                  {.tag = kTag_Au1},
                  {.tag = kTag_Au2, .act = {kTag_Au1, kTag_Mt1}},
                  {.tag = kTag_Dbg,
                   .act = {kTag_Env, kTag_Mac, kTag_Mt1, kTag_Mt2, kTag_Mt3, kTag_Nm1, kTag_Shr}},
                  {.tag = kTag_Env, .performance = true},
                  {.tag = kTag_Mac, .performance = true},
                  {.tag = kTag_Mt1},
                  {.tag = kTag_Mt2, .act = {kTag_Mt1}},
                  {.tag = kTag_Mt3, .act = {kTag_Mt2}},
                  {.tag = kTag_Nm1, .performance = true, .act = {kTag_Shr}},
                  {.tag = kTag_Shr, .performance = true},
              });
  // Shaders 96 and 97 share the pixel shader, state block, vertex format and branches; they differ
  // in the vertex shader.
  AddBranches(Make(t, 96, "RenderQuadTerrainStaticVS", "RenderQuadTerrainStaticPS",
                   "DefaultStateBlock", "kVERTTYPE_QuadTerrain_Compact"),
              {{.tag = kTag_Dbg, .act = {kTag_Fad}}, {.tag = kTag_Fad}});
  AddBranches(Make(t, 97, "RenderQuadTerrainStaticMeshVS", "RenderQuadTerrainStaticPS",
                   "DefaultStateBlock", "kVERTTYPE_QuadTerrain_Compact"),
              {{.tag = kTag_Dbg, .act = {kTag_Fad}}, {.tag = kTag_Fad}});
  AddBranches(Make(t, 104, "RenderSkyBoxVS", "RenderSkyBoxPS", "DefaultStateBlock", nullptr),
              {{.tag = kTag_Lrp}});
}

}  // namespace

// Creates a shader, initialises it and hands it to the table. The table's entry owns the object,
// so the caller must not delete the returned pointer.
UberShader* CreateBuiltInUberShader(const ShaderNameRecord* record, UberShaderTable& table,
                                    const char* defaultVS, const char* defaultPS,
                                    const char* defaultStateBlock, const char* defaultVertexFormat,
                                    const char* defaultModifiers) {
  auto* u = new (kMem_Graphics) UberShader;
  u->Init(record, defaultVS, defaultPS, defaultStateBlock, defaultVertexFormat, defaultModifiers);
  // Frees what an earlier build left in the slot; for an empty slot this does nothing. Pointers
  // obtained before for this id are dangling afterwards.
  delete table[record->id];
  table[record->id] = u;
  return u;
}

// The ids used by the three builders do not overlap (1, 10 and 12 of them, 23 in all), so their
// order is free. Running this again replaces the shaders one by one, and anything that kept a
// pointer into the table has to fetch it anew.
void BuildBuiltInUberShaders(UberShaderTable& table) {
  BuildRenderMesh(table);
  BuildSkinOnly(table);
  BuildOthers(table);
}
