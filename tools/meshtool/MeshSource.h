#pragma once
// Mesh sources for the converter: .meshgen lines (procedural shapes) and glTF 2.0
// (.gltf, .glb), read into munge-time mesh data, and the munging of that data into
// the compact mesh file the game loads. Shared by meshtool, mkmunged and the fuzz
// target. One thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Array.h"

class MeshMunger;
class Mesh;

enum MeshSourceKind { kMeshSource_Meshgen, kMeshSource_Gltf, kMeshSource_Glb };

// The kind a path's extension names; false for any other.
bool MeshSourceKindOf(const char* path, MeshSourceKind* kind);

// Reads a source into `out` (pieces and materials). False, with an error naming the
// file and the line, mesh or primitive, for a source that does not read.
bool LoadMeshSource(const char* path, MeshSourceKind kind, const uint8_t* bytes, size_t size,
                    MeshMunger* out, std::string* error);

// The munged mesh file of the data: compact vertices within the mesh's position range,
// 16-bit indices below 65,536 vertices, at most 64 joints a sub-mesh. The same data
// gives the same bytes.
bool MungeMeshFile(const MeshMunger& source, Array<uint8_t>* out, std::string* error);

class InstanceVertexData;
// Reads an instance vertex data listing: "entry KEY VALUE" lines and "vertex COLOUR
// EXTRA" lines (hexadecimal words), '#' starting a comment. Entries go into `out`;
// the vertices' bytes (kVERTTYPE_Lighting) into `vertices`. False, with an error
// naming the file and line, for a bad line or no vertex.
bool ReadInstanceListing(const char* path, const std::string& text, InstanceVertexData* out,
                         std::vector<uint8_t>* vertices, std::string* error);

// Installs, once: the Mesh type's extension loaders for the three source kinds and
// the mesh set builder's source loader (a mesh name's source under ROOT's Unmunged
// folder). Needs a recording device (MungeDevice).
void RegisterMeshSourceLoaders(const char* root);
// The recording device munging builds meshes on; made on first use.
bool MungeDevice();
void ReleaseMungeDevice();

class Rs_InstanceMgr;
// What munging meshes and mesh sets reads through the instance manager: loose
// materials, munged meshes (the asset file pool must exist), its threads, the
// graphics services and the device. Stopping unloads every type first.
void StartMeshResources(Rs_InstanceMgr* instances);
void StopMeshResources(Rs_InstanceMgr* instances);
