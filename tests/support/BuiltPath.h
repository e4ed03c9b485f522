#pragma once
// Programs and folders a test runs, named relative to the test binary's own folder
// and made absolute here at run time. A build compiles no absolute path into a
// test, so a clone in another folder compiles the same text and reuses cached
// objects, and a test finds its programs from any working folder.
#include <limits.h>
#include <unistd.h>

#include <string>

inline std::string BuiltPath(const char* relative) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string(".");
  dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
  if (dir.empty()) dir = ".";
  return dir + "/" + relative;
}
