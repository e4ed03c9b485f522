/*
 * Checks a table of POSIX signal and si_code pairs against the Windows exception codes they
 * translate to, without raising a signal. SIGBUS, SIGILL and SIGFPE occur with several codes, so
 * the signal alone does not decide the result.
 */
#include "platform/Crash.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(CrashFilterTest, ExceptionCodesFollowTheSignal) {
  struct Case {
    int signal, code;
    uint32_t expected;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGBUS, BUS_ADRERR, 0xC0000006},
      {SIGBUS, BUS_ADRALN, 0x80000002},   {SIGILL, ILL_ILLOPC, 0xC000001D},
      {SIGILL, ILL_PRVOPC, 0xC0000096},   {SIGFPE, FPE_INTDIV, 0xC0000094},
      {SIGFPE, FPE_INTOVF, 0xC0000095},   {SIGFPE, FPE_FLTDIV, 0xC000008E},
      {SIGFPE, FPE_FLTINV, 0xC0000090},   {SIGABRT, 0, 0x40000015},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::crash::ExceptionCodeFor(c.signal, c.code), c.expected)
        << "signal " << c.signal << " code " << c.code;
}

}  // namespace
