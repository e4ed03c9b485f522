#pragma once
// The printf-format check on engine functions that take a format and its arguments,
// apart from core/Log.h so that light headers can use it without the log.

#define KQ_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
