// The names the R functions give the neighbourhood operators and the border
// modes, for routines besides the operators' own that take them (the tiled
// chains): one table, so that a name means the same everywhere.
#ifndef VORN_R_WINDOW_NAMES_H
#define VORN_R_WINDOW_NAMES_H

#include "window/border.h"
#include "window/window_operators.h"

namespace vorn::r {

// False for a name that is none of the choices.
bool window_stat_named(const char* name, WindowStat& stat);    // "mean", "min", "max", "median", "median_upper"
bool window_kernel_named(const char* name, WindowKernel& kernel);  // "laplacian", "sobel_v", "sobel_h", "smooth5"
bool border_named(const char* name, Border& border);            // "replicate", "reflect", "constant", "na", "frame"
// The value a mode pads with: R's NA for the na mode, `value` otherwise.
double border_fill(Border mode, double value);

}  // namespace vorn::r

#endif
