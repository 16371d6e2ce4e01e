// Included once by a fuzz target whose code writes the application log: under libFuzzer the
// process's log goes nowhere (a line per input would cost more than the input's own work). A
// replay test program keeps its log as it is.
#pragma once

#include <platform/log.h>

#ifndef TAVRIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::configureLog({.file = {}, .toStderr = false});
    return 0;
}
#endif
