// The contract's clearFrame (window/clear_frame.h).
#include "window/clear_frame.h"

#include <cstdint>

extern "C" void clearFrame(double* buf, int a, int b) {
    // With a count below 1 there is no frame, and the steps would address
    // cells before the buffer (the last row of b <= 0 rows, or the last
    // value of rows of a <= 0 values).
    if (a < 1 || b < 1) return;
    const int64_t width = a, rows = b;
    for (int64_t k = 0; k < width; ++k) {
        buf[k] = 0.0;
        buf[(rows - 1) * width + k] = 0.0;
    }
    for (int64_t k = 0; k < rows; ++k) {
        buf[k * width] = 0.0;
        buf[k * width + width - 1] = 0.0;
    }
}
