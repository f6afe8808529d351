// Starts R embedded in a test program, with its console text handed to
// `write_console` (otype 0 is R's output, 1 its error console).
#ifndef VORN_TESTS_EMBEDDED_R_H
#define VORN_TESTS_EMBEDDED_R_H

#include <cstdint>
#include <cstdlib>

#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#define R_NO_REMAP
#include <Rembedded.h>
#include <Rinterface.h>

// `own_signals`: leave SIGSEGV and friends to the host (a fuzzer or the
// sanitizers) instead of R's handlers.
inline void start_embedded_r(void (*write_console)(const char*, int, int),
                             bool own_signals = false) {
    if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", VORN_R_HOME, 1);
    if (own_signals) R_SignalHandlers = 0;
    char* argv[] = {const_cast<char*>("R"), const_cast<char*>("--vanilla"),
                    const_cast<char*>("--silent"), const_cast<char*>("--no-echo")};
    Rf_initialize_R(4, argv);
    // The test's own stack (and the sanitizers' shadow stack) confuse R's
    // C stack check; turn it off.
    R_CStackLimit = static_cast<uintptr_t>(-1);
    setup_Rmainloop();
    R_Outputfile = nullptr;
    R_Consolefile = nullptr;
    ptr_R_WriteConsole = nullptr;
    ptr_R_WriteConsoleEx = write_console;
}

#endif
