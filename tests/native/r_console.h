// Embedded R for the native tests: the test main starts R once, and
// ConsoleCapture collects what the library prints through R's console.
#ifndef VORN_TESTS_R_CONSOLE_H
#define VORN_TESTS_R_CONSOLE_H

#include <string>

// While an instance lives, R's output (Rcout) and error console (Rcerr) are
// collected instead of printed.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const std::string& output() const;
    const std::string& errors() const;
};

#endif
