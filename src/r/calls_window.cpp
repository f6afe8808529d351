// The .Call routine of the neighbourhood operators with border modes and
// NA (window_operators.h): a whole band stack in one call, read where it
// lies, the result allocated once, scratch for one padded band at a time.
#include "r/calls.h"
#include "r/glue.h"

#include "r/operation.h"

namespace {

// Ticks are columns of a pass; the clock is read every few of them.
const int kTicksPerClockRead = 16;

}  // namespace

// A window statistic or kernel (the description of R/operations.R) on every
// band of `img`, into one fresh result.
extern "C" SEXP vorn_window_apply(SEXP img, SEXP operation, SEXP progress) {
    const vorn::Operation op = vorn::r::operation_arg(operation, nullptr);
    const char* fn = vorn::r::function_of(op);
    if (op.op != vorn::OpKind::window_stat && op.op != vorn::OpKind::window_kernel) {
        Rf_errorcall(R_NilValue, "%s(): the operation is no window statistic or kernel.", fn);
    }
    const vorn::r::Image in = vorn::r::numeric_image_arg(img, fn, "img");
    return vorn::r::each_band_result(img, in, progress, fn, kTicksPerClockRead,
                                     [&](const double* band, double* res, vorn::r::InterruptCheck& check,
                                         vorn::r::Failure&) {
                                         vorn::apply_operation(op, nullptr, band, in.rows, in.columns, res,
                                                               vorn::r::interrupt_hook(check));
                                     });
}
