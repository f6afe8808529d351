// Test main: starts an embedded R, points its console at a capturing
// callback, then runs the GoogleTest suite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "embedded_r.h"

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


}  // namespace

// The buffers are shared by the whole file, so a new capture discards the text of the one before
// it. Of two overlapping captures, the first destroyed ends collecting for both.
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
    // GoogleTest has already taken its own flags out of argv, and R gets a fixed argument list. R
    // must be running before the first test allocates an R object.
    start_embedded_r(write_console);
    const int status = RUN_ALL_TESTS();
    Rf_endEmbeddedR(0);
    return status;
}
