#pragma once
// A temporary folder tree for tests that read files; removed when the object dies.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempTree {
 public:
  explicit TempTree(const std::string& tag) {
    m_root = std::filesystem::temp_directory_path() /
             ("talvek-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(s_serial++));
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Writes `bytes` to root/relative, creating folders; returns the full path.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path p = m_root / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string Folder(const std::string& relative) const {
    const std::filesystem::path p = m_root / relative;
    std::filesystem::create_directories(p);
    return p.string();
  }
  std::string Root() const { return m_root.string(); }

 private:
  static inline int s_serial = 0;
  std::filesystem::path m_root;
};

// Changes the working directory for a scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path)
      : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(m_saved); }

 private:
  std::filesystem::path m_saved;
};
