#pragma once
// The render context: what a drawing thread holds between draws. Render states and
// shader parameters are set on it freely; they reach the device only in the commit
// and flush right before each draw, and only where they differ from what the device
// already has.
//
// Per draw: SelectShader, change pending states, CommitShader, Flush, draw,
// ClearShaderStateChanged.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "gfx/Effect.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/UberShader.h"
#include "platform/gpu/Gpu.h"

class GraphicsManager;
class Texture;
class TextureInternal;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;

// Positions in a pass's render-state block.
enum RenderStateIndex : uint32_t {
  kRSI_FillMode = 0,
  kRSI_CullMode = 1,
  kRSI_AlphaTestEnable = 2,
  kRSI_AlphaBlendEnable = 3,
  kRSI_AlphaFunc = 4,
  kRSI_AlphaRef = 5,
  kRSI_SrcBlend = 6,
  kRSI_DestBlend = 7,
  kRSI_BlendOp = 8,
  kRSI_ColorWriteEnable = 9,
  kRSI_ZEnable = 10,
  kRSI_ZWriteEnable = 11,
  kRSI_ZFunc = 12,
  kRSI_StencilEnable = 13,
  kRSI_StencilRef = 14,
  kRSI_StencilMask = 15,
  kRSI_StencilWriteMask = 16,
  kRSI_StencilFunc = 17,
  kRSI_StencilPass = 18,
  kRSI_StencilFail = 19,
  kRSI_StencilZFail = 20,
  kRSI_Blended = 21,  // kept for the engine, never sent
  kRSI_TwoSidedStencil = 26,
  kRSI_CcwStencilFunc = 30,
  kRSI_CcwStencilPass = 31,
  kRSI_CcwStencilFail = 32,
  kRSI_CcwStencilZFail = 33,
};

// The block in force when no pass is selected.
extern const uint32_t kDefaultRenderStates[kRenderStateBlockSize];
// Device render state of each block value, 0 for the values the device never sees.
extern const pgpu::RenderState kRenderStateOfIndex[kRenderStateBlockSize];
// Dirty bit of each block value (0 for unsent ones); several values may share one.
extern const uint32_t kRenderStateDirtyBit[kRenderStateBlockSize];

constexpr uint8_t kSlotType_None = 5;
constexpr uint8_t kNoRegister = 0xFF;
constexpr uint16_t kNoDescriptor = 0xFFFF;

struct ShaderParameterSlot {
  const char* name = nullptr;
  uint8_t type = kSlotType_None;  // EffectParameterType, or kSlotType_None
  uint8_t registerCount = 0;
  uint8_t lastVertexRegister = kNoRegister;
  uint8_t lastPixelRegister = kNoRegister;  // the stage for samplers
  uint16_t vertexDirty = 0;
  uint16_t pixelDirty = 0;
  uint32_t lastVertexSwitch = 0xFFFFFFFFu;
  uint32_t lastPixelSwitch = 0xFFFFFFFFu;
  uint32_t* values = nullptr;  // float and int slots: registerCount rows of 4 words
  int32_t boolValue = 0;
  TextureInternal* texture = nullptr;  // sampler slots
  // The table's change count, raised whenever this slot is marked changed.
  uint32_t* changes = nullptr;
};

namespace ShaderParameter {
// All four words of the slot's first row, marked dirty where they changed.
void SetVec4(const uint32_t words[4], ShaderParameterSlot* slot);
}  // namespace ShaderParameter

struct SamplerStageCache {
  uint8_t valid = 0;
  const EffectSamplerStateRecord* state = nullptr;
  pgpu::Texture* texture = nullptr;
  TextureInternal* internal = nullptr;
};

// The shader state of one context.
struct ShaderParameterTable {
  EffectRegistry* registry = nullptr;
  pgpu::Device* device = nullptr;
  bool hasCurrent = false;
  uint32_t currentEntry = 0;
  uint8_t shadersSet = 0;
  // False after an invalidation: the next commit sets both shaders whatever they are.
  bool vertexShaderKnown = false;
  bool pixelShaderKnown = false;
  pgpu::Shader* vertexShader = nullptr;
  pgpu::Shader* pixelShader = nullptr;
  Array<ShaderParameterSlot> slots{kMem_Graphics};
  uint32_t pixelShaderSwitches = 1;
  uint32_t vertexShaderSwitches = 1;
  Array<uint32_t> values{kMem_Graphics};
  SamplerStageCache stages[pgpu::kMaxPixelSamplers];
  uint32_t boundStages = 0;
  uint8_t maxAnisotropy = 2;
  // Raised by every change of a slot. A commit of the same entry with the same
  // shader switches and no change since the last full commit finds every binding
  // uploaded already, and skips the walk.
  uint32_t changes = 0;
  uint32_t cleanEntry = 0xFFFFFFFFu;
  uint32_t cleanChanges = 0;
  uint32_t cleanVertexSwitches = 0;
  uint32_t cleanPixelSwitches = 0;
};

struct RenderStateCache {
  pgpu::Device* device = nullptr;
  const uint32_t* currentBlock = nullptr;
  uint32_t pending[kRenderStateBlockSize];
  uint32_t forcedDirty = 0xFFFFFFFFu;
  uint32_t applied[kRenderStateBlockSize];
  uint32_t colorWriteMasks[4] = {15, 15, 15, 15};
  uint8_t secondTargetWritten = 0;
  ShaderParameterTable* parameters = nullptr;  // owned
  // The scene passes' mode: 1 depth, 2 sky and overlay, 0 the others.
  uint32_t mode = 0;

  RenderStateCache();
  // Start of a frame: defaults applied and pending, everything dirty, no block.
  void Reset();
  // Sends the pending values that differ from the applied ones (or are forced).
  void Flush();
};

struct LightingEnvironment {
  float sunDiffuse[3] = {1, 1, 1};
  float sunSpecular[3] = {1, 1, 1};
  float sky[3] = {1, 1, 1};
  float skyIntensity = 1;
  int32_t defaultCubeMap = -16;
  float defaultCubeMapColor[3] = {1, 1, 1};
  float materialCubeMapColor[3] = {1, 1, 1};
  float rimLight[3] = {1, 1, 1};
  float rimWidthScale = 1;
};

// Built-in blend presets.
enum BlendModes : uint32_t {
  kBLEND_Default = 0,
  kBLEND_Opaque = 1,
  kBLEND_BinaryAlpha = 2,
  kBLEND_Alpha = 3,
  kBLEND_Additive = 4,
  kBLEND_Multiply = 5,
  kBLEND_Subtractive = 6,
  kBLEND_PremultipliedAlpha = 7,
  kBLEND_Min = 8,
};

// The default textures a context keeps, in this order.
enum DefaultTexture : uint32_t {
  kDefTex_White = 0,
  kDefTex_Black,
  kDefTex_Gray,
  kDefTex_Grid,
  kDefTex_DefaultNorm,
  kDefTex_Mips,
  kDefTex_Noise,
  kDefaultTextureCount
};

enum StencilMode : uint32_t { kStencil_Off = 0, kStencil_Write = 1, kStencil_Test = 2 };

// Bytes of the cached values: the parameter mirror, then the last variant selection.
constexpr uint32_t kCachedValuesBlockSize = kCachedValuesSize + 16;

class Material;
class Mesh;
class SubMesh;
struct Frustum;
struct SubMeshDeviceHandles;
struct MaterialRows;
struct MaterialRowsCache;

// A per-instance tint of the materials a mesh draws with.
struct MaterialModifier {
  float diffuse[3] = {1, 1, 1};
  float specular[3] = {1, 1, 1};
  float incandescenceAddend = 0.f;
  float transparency = 1.f;
  // Bits set here take the material's alternate pass mask instead of its pass mask.
  uint32_t passSelector = 0;
  float layer1Strength = 1.f;
  float layer2Strength = 1.f;
  float customAddends[8] = {};
};

struct ReplacementOffset {
  uint32_t subMesh;
  uint32_t firstVertex;
};

// What the caller fills for one mesh draw.
struct MeshDrawParams {
  float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float previousModel[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float materialFade = 1.f;
  // 3x4 matrices, 12 floats each.
  const float* palette = nullptr;
  const float* previousPalette = nullptr;
  uint32_t paletteSize = 0;
  VertexBuffer* replacement = nullptr;
  Array<ReplacementOffset> replacementOffsets{kMem_Graphics};
  const Frustum* cullingVolume = nullptr;
  Array<Material*> materials{kMem_Graphics};
  const MaterialModifier* modifier = nullptr;
  VertexBuffer* lighting = nullptr;
  uint32_t lightingOffset = 0;
  uint16_t firstIndex = 0;
  uint16_t indexCount = 0;  // 0: every index
  uint8_t depthPassFilter = 0;
  uint32_t backFaceLevel = 0;
  uint8_t useMaterials = 0;
  uint8_t mirrored = 0;
  uint8_t reversedDepth = 0;
  uint8_t stencilEnable = 0;
  uint8_t stencilSalt = 0;
  uint8_t forceDepthWrite = 0;
};

// What a scene frame sets before its meshes draw: the camera, the sun and sky, fog and
// the passes drawn. The scene graph's frame fills it; tools fill it by hand.
struct SceneFrameValues {
  // Rows, vectors as rows. Camera world is the world moved so the camera sits at the
  // origin, unrotated.
  float worldToCamWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float camWorldToProject[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float cameraPosition[3] = {};
  // Unit vector from the scene towards the sun, in world axes.
  float sunDirection[3] = {0, 1, 0};
  LightingEnvironment lighting;
  float fogColor[3] = {};
  uint32_t passMask = 0xFFFFFFFFu;
};

// One sub-mesh draw as a tool or test sees it; `entry` is the effect pass drawn.
struct SubMeshDrawInfo {
  const Mesh* mesh;
  uint32_t subIndex;
  const void* material;
  uint32_t entry;
  uint32_t blendMode;
  uint32_t cullCode;
  uint32_t stencilReference;
  uint32_t stencilMask;
  uint32_t primitives;
};
using SubMeshDrawObserver = void (*)(void* user, const SubMeshDrawInfo& draw);

// Pixel rectangle (x, y, width, height) and pixel-to-texel step of a 0..1 rectangle
// (left, top, right, bottom; null for the whole texture) on a width x height texture.
// False for a zero size, which has no texel step.
bool ComputeBlitRect(const float* rect, float pixelToTexel[4], float pixelRect[4], uint32_t width,
                     uint32_t height);

// Cull codes of sub-mesh draws.
enum CullCode : uint32_t { kCullCode_Normal = 1, kCullCode_Reversed = 2, kCullCode_None = 3 };

// 33 to 63 with a salt, else 1 to 31, from the material's creation number.
uint8_t MaterialStencilReference(const Material* material, uint8_t salt);

class RenderContext {
 public:
  // The uber shaders are closed with the manager's flags and take their variants from
  // `variantsFrom` when given, else enumerate them against `names`.
  RenderContext(GraphicsManager* manager, pgpu::Device* device, EffectRegistry* registry,
                const EffectNameTable* names, const RenderContext* variantsFrom = nullptr);
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // --- shader selection and draws
  void SetShaderName(const ShaderNameRecord* name) { shaderName = name; }
  void SelectShader();
  // Selects a pass by its interned name without the built-in table.
  void FindShader(const ShaderNameRecord* name);
  // After the effects load or change: the uber shaders' variants enumerated against
  // `names` again, or copied from `variantsFrom`, and every remembered selection
  // forgotten, since pass numbers may have moved.
  void RebuildUberVariants(const EffectNameTable* names, const RenderContext* variantsFrom);
  void ClearShaderStateChanged() { shaderStateChanged = 0; }

  // --- mesh and material drawing
  void DrawMesh(const Mesh* mesh, const MeshDrawParams& params);
  void DrawMeshDepth(const Mesh* mesh, const MeshDrawParams& params);
  void DrawSubMesh(VertexDeclaration* declaration, const Mesh* mesh, uint32_t subIndex,
                   const MeshDrawParams& params, const uint32_t* replacementOffset,
                   uint32_t cullCode, uint32_t blendMode, uint32_t stencilMode,
                   uint32_t stencilReference, uint32_t stencilMask);
  bool ApplyMaterial(const MaterialModifier* modifier, const Material* material, float fade);
  bool ApplyDepthMaterial(const Material* material, bool alpha);
  bool BindMaterial(const MeshDrawParams& params, const Material* material, bool depth);
  void DrawMeshSimple(const Mesh* mesh, const ShaderNameRecord* shader, const float model[16],
                      bool noCull, bool reverseCull, bool reversedDepth, uint32_t blendMode);
  // Instance range: first and last instance, inclusive.
  void DrawInstanced(VertexDeclaration* declaration, VertexBuffer* const* buffers,
                     uint32_t bufferCount, IndexBuffer* indices, VertexBuffer* instances,
                     uint32_t firstInstance, uint32_t lastInstance);
  // --- image blits (render thread)
  // Draws `source` into `destination` through the effect pass `shader` ("ImageCopy" and
  // the other image passes) over the rectangles (null: whole). A zero-sized or released
  // texture, or a source that is no 2D texture, is refused (logged once a texture).
  bool Blit(Texture* source, Texture* destination, const char* shader, const float* sourceRect,
            const float* destRect, const float blendColour[4]);
  void PrepareBlit(Texture* destination, Texture* source, const float* sourceRect,
                   const float* destRect, const float blendColour[4]);
  bool BlitPending() const { return m_blitPending; }
  // True when a loaded effect file has a pass of that name (always without effects, as
  // on a device that draws nothing).
  bool HasTechnique(const char* name) const;
  // A depth-stencil target the blits into colour targets keep bound (null: none), for
  // the passes that test or mark the stencil; it must match the destination's size.
  Texture* blitDepth = nullptr;
  // Two sources into `destination` (null: the back buffer) through `shader`; source B
  // is read whole. Refused as Blit refuses.
  bool Blit2(Texture* sourceA, Texture* sourceB, Texture* destination, const char* shader,
             const float* sourceARect);
  void PrepareBlit2(Texture* sourceA, Texture* sourceB, Texture* destination,
                    const float* sourceARect);

  // --- cube maps (render thread)
  // Every face of every level of `cube`, each drawn into the manager's scratch target of
  // the level's size and copied in. False (logged once a texture) for a texture that
  // is no cube or has been released.
  bool RenderCubeMap(Texture* cube);
  // Looks from the origin through the face (0 +X ... 5 -Z in the device's order: 0 -X,
  // 1 +X, 2 +Y, 3 -Y, 4 +Z, 5 -Z), draws the manager's cube mesh, copies render
  // target 0 into that face and level. Other faces do nothing.
  void RenderCubeFace(Texture* cube, uint32_t level, uint32_t face);
  // Render target 0, whole, into the face and level of a cube, the level of a 2D
  // texture, or a surface record. False when the device refuses the copy.
  bool CopyToCubeFace(uint32_t level, uint32_t face, Texture* destination);
  // Up to four cube maps (null skips one: its colour is zero), each tinted by its colour
  // (rgb) and turned by its rotation (rows), blended into `destination`.
  bool BlendCubeMaps(Texture* const cubes[4], const float colours[4][3],
                     const float rotations[4][16], Texture* destination);

  GraphicsManager* Manager() const { return m_manager; }

  // Sets the frame's camera, lighting, fog and pass mask (render thread).
  void SetFrameValues(const SceneFrameValues& values);
  // Called after each sub-mesh draw; null for none.
  void SetSubMeshDrawObserver(SubMeshDrawObserver observer, void* user) {
    m_drawObserver = observer;
    m_drawObserverUser = user;
  }
  // Refused draws, counted after the first warning of each mesh.
  uint32_t RefusedDraws() const { return m_refusedDraws; }

  // --- render states (pending values)
  void SetBlendMode(uint32_t mode);
  void SetStencilMode(uint32_t mode, uint32_t reference, uint32_t mask);
  void SetRenderTargets(Texture* t0, Texture* t1, Texture* t2, Texture* t3, Texture* depth,
                        bool force);
  void SetDepthBias(float bias);
  void Flush() { cache->Flush(); }
  // Binds the declaration (it becomes the current one), the buffer as stream 0 with
  // its type's stride, and the indices.
  void SetMeshBuffers(VertexBuffer* vertices, VertexDeclaration* declaration, IndexBuffer* indices);

  // --- shader parameters
  ShaderParameterSlot& Slot(const ShaderParameterDescriptor& d) { return table().slots[d.index]; }
  void SetShaderBool(bool value, const ShaderParameterDescriptor& d);
  void SetShaderInt(const ShaderParameterDescriptor& d, int32_t value);
  void SetShaderFloat(const ShaderParameterDescriptor& d, float value);
  void SetShaderFloatCached(const ShaderParameterDescriptor& d, float value);
  // The setters that also keep the value for variant selection; vector components
  // below 0.001 are kept as zero.
  void SetShaderBoolCached(bool value, const ShaderParameterDescriptor& d);
  void SetShaderVec4Cached(const float v[4], const ShaderParameterDescriptor& d);
  void SetShaderVec2(float x, float y, const ShaderParameterDescriptor& d);
  void SetShaderVec3(float x, float y, float z, const ShaderParameterDescriptor& d);
  void SetShaderVec4(const float v[4], const ShaderParameterDescriptor& d);
  // Up to `rows` rows of four words; an effect file declaring fewer registers takes
  // fewer, one declaring more keeps its other rows.
  void SetShaderRows(const ShaderParameterDescriptor& d, const void* data, uint32_t rows);
  // Rows of a 4x4 matrix, vectors as rows. g_mCamWorldToProject also keeps the
  // matrix as the view-projection and applies the depth bias.
  void SetShaderMatrix(const ShaderParameterDescriptor& d, const float matrix[16]);
  // Three rows a bone: palette entries are 3x4 matrices (12 floats); a bone index at or
  // past the palette size gives the identity.
  void SetSkinningMatrices(const ShaderParameterDescriptor& d, const float* palette,
                           uint32_t paletteSize, const uint16_t* bones, uint32_t boneCount);
  void SetShaderTexture(Texture* texture, const ShaderParameterDescriptor& d);
  UberDefaultTextures UberDefaults() const;

  // --- shader commit
  void InitShaderState(EffectRegistry* registry, pgpu::Device* device);
  void BuildParameterTable();
  void ReleaseShaderState();
  void CommitShader();
  void UploadVertexConstants(const ShaderEntry& entry);
  void UploadPixelConstants(const ShaderEntry& entry);
  void CommitSamplers(const ShaderEntry& entry);
  void BindSampler(uint32_t stage, const EffectSamplerStateRecord* state, TextureInternal* texture);
  void InvalidateShaderState();
  void UnbindAllTextures();
  void UnbindTexture(Texture* texture);

  ShaderParameterTable& table() { return *cache->parameters; }
  const ShaderParameterTable& table() const { return *cache->parameters; }

  RenderStateCache* cache = nullptr;
  float depthBias = 0.f;
  LightingEnvironment lighting;
  float worldToCamWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const ShaderNameRecord* shaderName = nullptr;
  uint8_t shaderStateChanged = 0;
  uint32_t selectedShader = 0;
  const ShaderNameRecord* overrideShader = nullptr;
  alignas(16) uint8_t cachedValues[kCachedValuesBlockSize] = {};
  // Built-in uber shaders by id, owned; null where a built-in shader has none.
  UberShader* builtInShaders[kBuiltInShaderCount] = {};
  // Fallbacks for missing material textures (the manager's, not owned).
  Texture* defaultTextures[kDefaultTextureCount] = {};
  Texture* defaultCubeMap = nullptr;
  // The default box model's first sub-mesh, for drawing boxes; null without it.
  VertexDeclaration* boxDeclaration = nullptr;
  VertexBuffer* boxVertices = nullptr;
  IndexBuffer* boxIndices = nullptr;
  // Takes the manager's default textures and box buffers again (after they load or go).
  void CopyManagerDefaults();
  uint32_t passMask = 0xFFFFFFFFu;
  // While on, the frame constants move the projection by the offsets (pixels).
  bool subPixelOffset = false;
  float subPixelOffsets[2] = {0.0f, 0.0f};
  // The sun's shadow pass is drawing, the shadow flag, and whether draws receive shadows.
  uint8_t shadowPass = 0;
  uint8_t shadowFlag = 0;
  uint8_t shadowReceiving = 0;
  // Compared with a draw's reversed-depth flag to choose the depth test.
  uint8_t reversedDepthTarget = 0;
  Texture* targets[4] = {};
  Texture* depthTarget = nullptr;
  uint32_t targetCount = 0;
  uint8_t targetChanged = 0;
  float viewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float fogColor[3] = {};
  const void* lastMaterial = nullptr;
  // Utility geometry: one triangle covering the unit square, the unit quad, and the
  // strip 0, 1, 2, 3 over it. Made with the context, released with it.
  VertexBuffer* triangleVertices = nullptr;
  VertexDeclaration* triangleDeclaration = nullptr;
  VertexBuffer* quadVertices = nullptr;
  VertexDeclaration* quadDeclaration = nullptr;
  IndexBuffer* quadIndices = nullptr;
  VertexDeclaration* currentDeclaration = nullptr;

 private:
  void CreateUtilityGeometry();
  void ReleaseUtilityGeometry();

  void WriteCached(const ShaderParameterDescriptor& d, const void* value, uint32_t size);

  // The last selection and what it was made from. Selecting reads only the cached
  // values, the default textures, the uber shader and the effect entries, so while
  // none of them changed the same entry comes out; a cached write that changes a byte
  // (or new effects) forgets it.
  struct SelectionMemo {
    bool valid = false;
    const ShaderNameRecord* name = nullptr;
    const UberShader* uber = nullptr;
    UberDefaultTextures defaults;
    const void* entries = nullptr;
    size_t entryCount = 0;
    uint32_t entry = 0;
  };
  SelectionMemo m_selection;
  // Earlier selections by what they were made from, the cached values whole included,
  // so a material drawn again after others finds its pass without selecting. A slot
  // is chosen by the last material and the name, and must match byte for byte.
  struct SelectionRecord {
    SelectionMemo memo;
    alignas(16) uint8_t values[kCachedValuesSize];
  };
  static constexpr uint32_t kSelectionRecords = 32;
  SelectionRecord* m_selections = nullptr;  // owned; made at the first selection
  SelectionRecord* SelectionSlot();
  // The material ApplyMaterial last set as lastMaterial, and its creation number.
  const void* m_numberedMaterial = nullptr;
  uint32_t m_materialNumber = 0;
  void ForgetSelections();

  GraphicsManager* m_manager;
  bool m_blitPending = false;
  Array<const void*> m_refusedBlits{kMem_Graphics};  // logged already
  // Logs the refusal once a texture; `why` says what is wrong with it.
  bool RefuseBlit(const char* operation, const Texture* texture, const char* why);
  const char* BlitSourceFault(const Texture* source) const;
  SubMeshDrawObserver m_drawObserver = nullptr;
  void* m_drawObserverUser = nullptr;
  const EffectNameTable* m_names;
  bool m_skinningOverflowLogged = false;
  // Whether the parameters' ranges fit the buffers; warns once a mesh.
  bool CheckDrawRanges(const Mesh* mesh, uint32_t subIndex, const MeshDrawParams& params,
                       const uint32_t* replacementOffset, uint32_t lightingOffset);
  void RefuseDraw(const void* key, const Mesh* mesh, const char* what, uint32_t subIndex,
                  uint32_t value);
  void DrawIndexed(const SubMesh& sub, const MeshDrawParams* params, bool flush = true);
  // A sub-mesh of a DrawMesh loop needing the pass and states the draw before it left:
  // its palette, buffers and the draw, as a full sub-mesh draw would send them.
  // `committedChanges`: the table's change count when the pass was last found committed.
  void RedrawSubMesh(const SubMesh& sub, const SubMeshDeviceHandles& handles,
                     const MeshDrawParams& params, uint32_t committedChanges);
  // The mesh palette's bones the sub-mesh names, into the skinning rows.
  void SetSubMeshPalette(const SubMesh& sub, const MeshDrawParams& params);
  // Whether the loop's last palette store was of the same bones of the same palette.
  bool PaletteStored(const SubMesh& sub, const MeshDrawParams& params) const;
  // What the last sub-mesh draw of a DrawMesh loop put in force. The next draw of the
  // loop asking for the same (and finding the same selection) would select the same
  // pass, set the same pending states and flush nothing: it skips all three.
  struct SubMeshStateKey {
    const ShaderNameRecord* name;
    const Texture* depth;
    uint32_t blend, stencilMode, reference, mask, cull;
    uint8_t forceDepthWrite, nearer;
    bool operator==(const SubMeshStateKey&) const = default;
  };
  SubMeshStateKey m_stateKey{};
  bool m_stateKeyValid = false;
  bool m_inMeshLoop = false;
  // The sub-mesh flags (foliage, foliage detail, decal translucency, rigid skinning,
  // a bit each) the loop's last draw stored, and whether this draw's are the same.
  static constexpr uint32_t kNoSubFlagsKey = 0xFFFFFFFFu;
  uint32_t m_subFlagsKey = kNoSubFlagsKey;
  bool m_subFlagsStored = false;
  // The palette and bones the loop's last skinned draw stored (null palette: none).
  struct PaletteKey {
    const float* palette = nullptr;
    uint32_t paletteSize = 0;
    const uint8_t* bones = nullptr;
    uint32_t count = 0;
  };
  PaletteKey m_paletteKey;
  uint32_t m_refusedDraws = 0;
  HashTable<const void*, uint32_t> m_refusedMeshes{kMem_Graphics};
  // What ApplyMaterial computed for the materials it met, reused while their inputs
  // compare equal; owned, made at the first material.
  MaterialRowsCache* m_materialRows = nullptr;
  MaterialRows* MaterialRowsOf(const MaterialModifier* modifier, const Material* material,
                               float fade, Texture* const* textures);
  // Raised by every change of the cached values made outside ApplyMaterial's stores.
  uint32_t m_cachedWrites = 0;
  void ReleaseMaterialRows();
};
