// Test main: starts an embedded R, points its console at a capturing
// callback, then runs the GoogleTest suite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#define R_NO_REMAP
#include <Rembedded.h>
#include <Rinterface.h>

#include "r_console.h"

namespace {

std::string captured_output;
std::string captured_errors;
bool capturing = false;

void write_console(const char* text, int length, int otype) {
    std::string piece(text, static_cast<size_t>(length));
    if (!capturing) {
        std::fwrite(piece.data(), 1, piece.size(), otype == 0 ? stdout : stderr);
        return;
    }
    (otype == 0 ? captured_output : captured_errors) += piece;
}

void start_r() {
    if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", VORN_R_HOME, 1);
    char* argv[] = {const_cast<char*>("R"), const_cast<char*>("--vanilla"),
                    const_cast<char*>("--silent"), const_cast<char*>("--no-echo")};
    Rf_initialize_R(4, argv);
    // The tests' own stack (and the sanitizers' shadow stack) confuse R's
    // C stack check; turn it off.
    R_CStackLimit = static_cast<uintptr_t>(-1);
    setup_Rmainloop();
    R_Outputfile = nullptr;
    R_Consolefile = nullptr;
    ptr_R_WriteConsole = nullptr;
    ptr_R_WriteConsoleEx = write_console;
}

}  // namespace

ConsoleCapture::ConsoleCapture() {
    captured_output.clear();
    captured_errors.clear();
    capturing = true;
}

ConsoleCapture::~ConsoleCapture() { capturing = false; }

const std::string& ConsoleCapture::output() const { return captured_output; }
const std::string& ConsoleCapture::errors() const { return captured_errors; }

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    start_r();
    const int status = RUN_ALL_TESTS();
    Rf_endEmbeddedR(0);
    return status;
}
