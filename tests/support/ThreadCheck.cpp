// Linked into every test binary outside the ThreadSanitizer build, which compiles
// only the files engine_tests() names under THREADS: a test that starts a thread
// from any other file fails the run, so no threaded test slips out of that build.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// "core/ThreadTest.cpp;core/LogTest.cpp": written by engine_tests() for this binary.
extern const char* const kThreadTestFiles;

namespace {

std::atomic<unsigned> g_threadsStarted{0};

bool Declared(const char* file) {
  const size_t fileLength = strlen(file);
  const char* entry = kThreadTestFiles;
  while (*entry) {
    const char* end = strchr(entry, ';');
    const size_t length = end ? size_t(end - entry) : strlen(entry);
    // Declared names are relative to tests/; the compiler reports full paths.
    if (length < fileLength && file[fileLength - length - 1] == '/' &&
        memcmp(file + fileLength - length, entry, length) == 0)
      return true;
    if (!end) break;
    entry = end + 1;
  }
  return false;
}

std::vector<std::string>& Offenders() {
  static std::vector<std::string> offenders;
  return offenders;
}

class ThreadStartListener : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { m_before = g_threadsStarted.load(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (g_threadsStarted.load() == m_before || Declared(info.file())) return;
    Offenders().push_back(std::string(info.test_suite_name()) + "." + info.name() + " (" +
                          info.file() + ")");
  }

 private:
  unsigned m_before = 0;
};

// A failure outside any test fails the run, after every test has reported.
class ThreadStartReport : public testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& offender : Offenders())
      ADD_FAILURE() << offender
                    << " starts a thread: name its file under THREADS in engine_tests(), so "
                       "the ThreadSanitizer build runs it";
  }
};

[[maybe_unused]] const bool g_registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadStartListener);
  testing::AddGlobalTestEnvironment(new ThreadStartReport);
  return true;
}();

}  // namespace

// Every thread of the process starts here, the engine's, the tests' own and the
// libraries'; the call goes on to the next definition (the sanitizer's, then libc's).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const CreateFn next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  g_threadsStarted.fetch_add(1);
  return next(thread, attr, start, arg);
}
