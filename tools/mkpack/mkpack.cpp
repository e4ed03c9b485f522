// mkpack OUT DIR [--compress stored|zlib|lzf|mixed] [--unaligned]
// Writes the pack OUT (data file) and its header file (OUT with its last
// character replaced by "h") from every file below DIR: one entry per file,
// sorted by relative path in byte order, named by that path. The type comes
// from the file's extension (the types' extension lists), else Blob; text types
// are stored in their manager's stored form. "mixed" cycles stored, zlib, lzf.
// Exit status 1 when a value does not fit its field (named on stderr), 2 on bad
// usage.
#include <lzf.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "core/Log.h"
#include "core/String.h"
#include "resources/MemFile.h"
#include "resources/RsManager.h"
#include "resources/RsPackWriter.h"
#include "resources/Rs_Descriptor.h"
#include "resources/demo/RsDemoTypes.h"

namespace {

const char kUsage[] =
    "Usage: mkpack OUT.~p DIR [--compress stored|zlib|lzf|mixed] [--unaligned]\n"
    "Writes the pack OUT.~p and its header file OUT.~h from every file below DIR.\n"
    "  --compress X   stored (default), zlib, lzf, or mixed (the three in turn)\n"
    "  --unaligned    entries not aligned to the sector size\n"
    "Example: mkpack /tmp/Main.~p tools/rsload/demo/a --compress zlib\n";

int Usage() { return tool::BadUsage(); }

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Writes `count` pieces, piece i from piece(i, &size), into `temp` (a stale one
// from a killed run is replaced), flushed to the disk; the data file comes in the
// writer's chunks, as it may be larger than one array. On failure nothing of
// `temp` is left.
template <typename Piece>
bool WriteTemporary(const std::string& temp, uint32_t count, Piece piece) {
  FILE* out = fopen(temp.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    uint32_t size = 0;
    const uint8_t* bytes = piece(i, &size);
    ok = fwrite(bytes, 1, size, out) == size;
  }
  ok = ok && fflush(out) == 0 && fsync(fileno(out)) == 0;
  ok = fclose(out) == 0 && ok;
  if (!ok) remove(temp.c_str());
  return ok;
}

// The stored form of a text type's object, through its manager.
bool StoreText(const Rs_Descriptor* type, const std::string& text, std::string* out,
               uint32_t readInfo[4]) {
  void* object = Rs_LoadTextResource(text.data(), uint32_t(text.size()), type);
  if (!object) return false;
  MemFile* file = MemFile::Create("mkpack");
  type->GetManager()->SaveObject(nullptr, type, nullptr, object, readInfo, nullptr, file);
  out->assign(reinterpret_cast<const char*>(file->Data()), size_t(file->GetSize()));
  delete file;
  type->GetManager()->DeleteObject(type, object);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("mkpack", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 3) return Usage();
  const std::string outPath = argv[1];
  const std::string root = argv[2];
  std::string mode = "stored";
  bool unaligned = false;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--compress") && i + 1 < argc) mode = argv[++i];
    else if (!strcmp(argv[i], "--unaligned")) unaligned = true;
    else return Usage();
  }
  if (mode != "stored" && mode != "zlib" && mode != "lzf" && mode != "mixed") return Usage();
  if (outPath.empty() || outPath[0] == '-' || root[0] == '-') return Usage();
  // The header's name is the pack's with its last letter made "h".
  if (!tool::CheckOutputName(outPath.c_str(), ".~p") || !tool::CheckFolder(root.c_str())) return 1;
  tool::LogToStderr();

  const RsDemoTypes& types = RegisterRsDemoTypes();
  Rs_Descriptor::AddExtensionLoaders("drec", types.record);
  Rs_Descriptor::AddExtensionLoaders("anim", types.anim);
  Rs_Descriptor::AddExtensionLoaders("mission", types.mission);
  const Rs_Descriptor* blob = Rs_DescriptorRegistry::Instance().FindByName("Blob");

  std::error_code error;
  std::vector<std::string> paths;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file())
      paths.push_back(std::filesystem::relative(it->path(), root).generic_string());
  if (error) {
    fprintf(stderr, "mkpack: cannot list '%s'\n", root.c_str());
    return 1;
  }
  std::sort(paths.begin(), paths.end());

  RsPackWriter writer(unaligned);
  int status = 0;
  for (size_t i = 0; i < paths.size() && status == 0; ++i) {
    const std::string& name = paths[i];
    std::string bytes;
    if (!ReadFile(root + "/" + name, &bytes)) {
      fprintf(stderr, "mkpack: cannot read '%s'\n", name.c_str());
      return 1;
    }
    const Rs_Descriptor* type = blob;
    Array<Rs_Descriptor*> found;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
      Rs_DescriptorRegistry::Instance().FindTypesByExtension(name.c_str() + dot + 1, &found);
      if (found.Count()) type = found[0];
    }
    RsPackWriter::Entry e;
    e.name = name.c_str();
    e.type = type;
    if (type->GetReadFn() && type->GetWriteFn()) {
      std::string storedForm;
      if (!StoreText(type, bytes, &storedForm, e.readInfo)) {
        fprintf(stderr, "mkpack: '%s' is not a %s\n", name.c_str(), type->GetName());
        return 1;
      }
      bytes.swap(storedForm);
    }
    if (bytes.size() > 0xFFFFFFu) {
      fprintf(stderr, "mkpack: '%s': main size (24 bits) cannot hold %zu bytes\n", name.c_str(),
              bytes.size());
      return 1;
    }
    const std::string kinds[3] = {"stored", "zlib", "lzf"};
    const std::string kind = mode == "mixed" ? kinds[i % 3] : mode;
    std::string packed;
    e.mainSize = uint32_t(bytes.size());
    e.compression = 1;
    if (kind == "zlib" && !bytes.empty()) {
      uLongf n = compressBound(uLong(bytes.size()));
      packed.resize(n);
      // compress2 writes the RFC 1950 wrapper (header and Adler-32) around the stream.
      if (compress2(reinterpret_cast<Bytef*>(packed.data()), &n,
                    reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()),
                    Z_DEFAULT_COMPRESSION) == Z_OK) {
        packed.resize(n);
        e.compression = 2;
      }
    } else if (kind == "lzf" && !bytes.empty()) {
      packed.resize(bytes.size() + bytes.size() / 16 + 64);
      const unsigned n = lzf_compress(bytes.data(), unsigned(bytes.size()), packed.data(),
                                      unsigned(packed.size()));
      if (n > 0) {
        packed.resize(n);
        e.compression = 4;
      }
    }
    const std::string& stored = e.compression == 1 ? bytes : packed;
    e.stored = reinterpret_cast<const uint8_t*>(stored.data());
    e.storedSize = uint32_t(stored.size());
    if (stored.size() > 0x7FFFFFu) {
      fprintf(stderr, "mkpack: '%s': stored size (23 bits) cannot hold %zu bytes\n", name.c_str(),
              stored.size());
      return 1;
    }
    if (!writer.Add(e)) status = 1;
  }
  Array<uint8_t> header;
  if (status == 0 && !writer.BuildHeader(&header, outPath.c_str())) status = 1;
  if (status != 0) {
    fprintf(stderr, "mkpack: '%s' not written\n", outPath.c_str());
    return status;
  }
  std::string headerPath = outPath;
  headerPath.back() = 'h';
  // Both files are written whole first. Then the old header goes before the new
  // data takes its place, and the new header comes last: a run killed on the way
  // leaves a data file without a header, which no reader opens, never a new data
  // file beside an old header.
  const std::string dataTemp = outPath + ".part";
  const std::string headerTemp = headerPath + ".part";
  bool written =
      WriteTemporary(dataTemp, writer.DataChunkCount(),
                     [&](uint32_t i, uint32_t* size) { return writer.DataChunk(i, size); }) &&
      WriteTemporary(headerTemp, 1, [&](uint32_t, uint32_t* size) {
        *size = header.Count();
        return header.Data();
      });
  if (written) {
    written = (remove(headerPath.c_str()) == 0 || errno == ENOENT) &&
              rename(dataTemp.c_str(), outPath.c_str()) == 0 &&
              rename(headerTemp.c_str(), headerPath.c_str()) == 0;
  }
  remove(dataTemp.c_str());
  remove(headerTemp.c_str());
  if (!written) {
    fprintf(stderr, "mkpack: cannot write '%s'\n", outPath.c_str());
    return 1;
  }
  printf("%s: %zu entries, %u + %llu bytes\n", outPath.c_str(), paths.size(), header.Count(),
         (unsigned long long)writer.DataSize());
  return 0;
}
