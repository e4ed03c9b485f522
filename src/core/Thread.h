#pragma once
// Engine threads. A Thread owns what it runs and its operating-system thread,
// which starts suspended: the owner sets the priority, then calls Resume. On
// start every thread names itself and sets the game's floating-point mode.
// A Thread object belongs to the thread that created it; Wait and the getters
// may be called from any thread.
#include <cstddef>
#include <cstdint>

namespace platform::thread {
struct OsThread;
}

class Thread;

// The operating-system side of a Thread; null in a Thread whose creation failed.
struct ThreadImpl {
  platform::thread::OsThread* handle = nullptr;
  uint64_t id = 0;
  uint32_t reserved = 0;
  Thread* owner = nullptr;
  ~ThreadImpl();
};

class Thread {
 public:
  static constexpr uint32_t kDefaultStackSize = 0x20000;
  static constexpr int kDefaultPriority = 3;  // normal
  static constexpr int kPriorityCount = 7;    // 0 idle .. 6 time critical
  static constexpr size_t kMaxNameLength = 63;

  // What a thread runs; owned by its Thread. Run is called on the new thread.
  class StartClosure {
   public:
    virtual ~StartClosure() = default;
    virtual int Run(Thread* thread) = 0;
  };

  using FreeFn = int (*)(Thread* thread, void* user);

  class FreeStartClosureImpl : public StartClosure {
   public:
    FreeStartClosureImpl(FreeFn fn, void* user) : m_fn(fn), m_user(user) {}
    int Run(Thread* thread) override { return m_fn(thread, m_user); }

   private:
    FreeFn m_fn;
    void* m_user;
  };

  template <class T>
  class BoundStartClosureImpl : public StartClosure {
   public:
    BoundStartClosureImpl(T* object, int (T::*fn)()) : m_object(object), m_fn(fn) {}
    int Run(Thread*) override { return (m_object->*m_fn)(); }

   private:
    T* m_object;
    int (T::*m_fn)();
  };

  // A suspended thread that will call fn(thread, user). A null name gives
  // "Thread <address>"; longer names keep their first 63 characters.
  Thread(FreeFn fn, void* user, const char* name, uint32_t stackSize = kDefaultStackSize);
  // Takes ownership of closure (allocated with new).
  Thread(StartClosure* closure, const char* name, uint32_t stackSize = kDefaultStackSize);
  // Waits for a resumed thread to end first, so nothing it runs is freed under it;
  // a thread never resumed ends without running. Subclasses that replace Run must
  // Wait in their own destructor. Never call it from the thread itself.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False when the system could not make the thread (nothing will run).
  bool IsCreated() const { return m_impl != nullptr; }
  // Lets the suspended thread run; only the first call counts.
  void Resume();
  // Records the index (0..6, clamped) and asks the system for it; where the system
  // refuses (raising priority needs privileges) the thread keeps running quietly.
  void SetPriority(int index);
  int PriorityIndex() const { return m_priority; }
  // The exit code once the thread has finished, -1 when timeoutMs passed first
  // (0 polls) or the thread was never created.
  int Wait(uint32_t timeoutMs);
  // Runs on the new thread: the start closure. Subclasses may replace it.
  virtual int Run();

  const char* Name() const { return m_name; }
  uint32_t StackSize() const { return m_stackSize; }
  uint64_t Id() const { return m_impl ? m_impl->id : 0; }
  StartClosure* Closure() const { return m_closure; }

  // The engine-scale system priority of each index (idle -15 .. time critical 15).
  static int OsPriorityOf(int index);
  // The Thread running the calling code; null on threads the engine did not start.
  static Thread* Current();
  // Engine threads whose Run has begun and not yet returned.
  static int RunningCount();

 private:
  bool Create(const char* name);
  static int Entry(void* impl);

  StartClosure* m_closure;
  ThreadImpl* m_impl = nullptr;
  uint32_t m_stackSize;
  int m_priority = kDefaultPriority;
  bool m_resumed = false;
  char m_name[kMaxNameLength + 1];
};

// Names a thread for debuggers; id -1 is the calling thread, whose full name the
// engine also keeps. Another thread gets only the kernel's 15 characters.
void SetDebuggerThreadName(uint64_t threadId, const char* name);

// Prepares the calling thread as the main thread: thread-local slots, the id,
// the float mode, the name "Main" and its scratch block. Call first thing at start-up.
void InitMainThread();
bool IsMainThread();
uint64_t MainThreadId();

// Per-thread counter the debug processor records read; set by their owner.
void SetThreadCounter(void* counter);
void* ThreadCounter();

// A per-thread bump area for short-lived allocations, released in reverse order.
// Only its own thread touches it.
struct ThreadScratch {
  uint8_t* top;
  uint8_t* start;
  uint8_t* end;
  uint8_t* limit;

  static constexpr size_t kMainSize = 0x100000;
  static constexpr size_t kOtherSize = 0x20000;

  // Makes the calling thread's block (1 MB on the main thread, 128 KB elsewhere);
  // returns the existing one when there is one already.
  static ThreadScratch* Create();
  // Frees the calling thread's block, when it has one.
  static void Destroy();
  // The calling thread's block, or null.
  static ThreadScratch* Current();
};

// A block from the scratch area (alignment at least 4, size at least the alignment),
// or from the heap when the area is full or scratch is null.
void* Rs_ArenaAlloc(size_t alignment, size_t size, ThreadScratch* scratch);
// Returns a block: a scratch block moves the top back to it (and so releases everything
// allocated after it), a heap block is freed.
void Rs_ArenaFree(void* block, ThreadScratch* scratch);
