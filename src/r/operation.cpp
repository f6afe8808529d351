// The one reading of an operation's description, and what the R side asks
// of one (its halo, what it gathers, whether it runs in the file's order):
// the answers come from the core, so that R holds none of them.
#include "r/operation.h"

#include <cmath>
#include <cstring>

#include "r/calls.h"

namespace {

struct Named {
    const char* name;
    int code;
    const char* fn;  // the R function that runs it; none for a border mode
};

const Named kStats[] = {
    {"mean", static_cast<int>(vorn::WindowStat::mean), "mean_filter"},
    {"min", static_cast<int>(vorn::WindowStat::minimum), "min_filter"},
    {"max", static_cast<int>(vorn::WindowStat::maximum), "max_filter"},
    {"median", static_cast<int>(vorn::WindowStat::median), "median_filter"},
    {"median_upper", static_cast<int>(vorn::WindowStat::upper_median), "median_filter"},
};

const Named kKernels[] = {
    {"laplacian", static_cast<int>(vorn::WindowKernel::laplacian), "laplacian"},
    {"sobel_v", static_cast<int>(vorn::WindowKernel::sobel_v), "sobel"},
    {"sobel_h", static_cast<int>(vorn::WindowKernel::sobel_h), "sobel"},
    {"smooth5", static_cast<int>(vorn::WindowKernel::smooth5), "smooth5"},
};

const Named kBorders[] = {
    {"replicate", static_cast<int>(vorn::Border::replicate), nullptr},
    {"reflect", static_cast<int>(vorn::Border::reflect), nullptr},
    {"constant", static_cast<int>(vorn::Border::constant), nullptr},
    {"na", static_cast<int>(vorn::Border::na), nullptr},
    {"frame", static_cast<int>(vorn::Border::frame), nullptr},
};

const Named kKinds[] = {
    {"stat", static_cast<int>(vorn::OpKind::window_stat), nullptr},
    {"kernel", static_cast<int>(vorn::OpKind::window_kernel), nullptr},
    {"equalize", static_cast<int>(vorn::OpKind::equalize), "equalize_histogram"},
    {"map", static_cast<int>(vorn::OpKind::linear_map), "contrast_stretch"},
    {"clip", static_cast<int>(vorn::OpKind::clip), "clip_unit"},
};

// The entry of `table` named by the string `x`, or an R error listing the
// choices (the R side resolves its arguments, so this guards direct calls).
template <std::size_t N>
const Named& choice_arg(SEXP x, const Named (&table)[N], const char* fn, const char* arg) {
    const char* name = vorn::r::string_arg(x, fn, arg);
    for (const Named& entry : table) {
        if (std::strcmp(entry.name, name) == 0) return entry;
    }
    Rf_errorcall(R_NilValue, "%s(): `%s` \"%s\" is not one of its choices.", fn, arg, name);
    return table[0];  // not reached
}

SEXP field(SEXP list, const char* name, const char* fn) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list) && TYPEOF(names) == STRSXP; ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    }
    Rf_errorcall(R_NilValue, "%s(): the operation has no `%s`.", fn, name);
    return R_NilValue;  // not reached
}

void pair_field(SEXP list, const char* name, const char* fn, double* out) {
    SEXP v = field(list, name, fn);
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != 2) Rf_errorcall(R_NilValue, "%s(): `%s` must be two numbers.", fn, name);
    out[0] = REAL(v)[0];
    out[1] = REAL(v)[1];
}

const char* const kGatherNames[] = {"none", "counts", "range"};

}  // namespace

namespace vorn::r {

Operation operation_arg(SEXP x, const char* fn) {
    if (TYPEOF(x) != VECSXP) Rf_errorcall(R_NilValue, "%s(): the operation must be a list.", fn ? fn : "operation");
    const char* where = fn ? fn : "operation";
    Operation op;
    const Named& kind = choice_arg(field(x, "op", where), kKinds, where, "op");
    op.op = static_cast<OpKind>(kind.code);
    switch (op.op) {
        case OpKind::window_stat: {
            const Named& stat = choice_arg(field(x, "stat", where), kStats, where, "stat");
            op.stat = static_cast<WindowStat>(stat.code);
            where = fn ? fn : stat.fn;
            op.options.size = int_arg(field(x, "size", where), where, "size");
            op.options.centre = logical_arg(field(x, "centre", where), where, "centre");
            op.options.na_rm = logical_arg(field(x, "na_rm", where), where, "na.rm");
            break;
        }
        case OpKind::window_kernel: {
            const Named& kernel = choice_arg(field(x, "kernel", where), kKernels, where, "kernel");
            op.kernel = static_cast<WindowKernel>(kernel.code);
            where = fn ? fn : kernel.fn;
            break;
        }
        case OpKind::equalize:
            where = fn ? fn : kind.fn;
            op.equalize_below = std::strcmp(string_arg(field(x, "method", where), where, "method"), "below") == 0;
            op.equalize_binned = !Rf_isNull(field(x, "range", where));
            if (op.equalize_binned) {
                pair_field(x, "range", where, op.equalize_range);
                if (!(std::isfinite(op.equalize_range[0]) && std::isfinite(op.equalize_range[1]) &&
                      op.equalize_range[0] < op.equalize_range[1])) {
                    Rf_errorcall(R_NilValue, "%s(): `range` must be two finite increasing numbers.", where);
                }
            }
            break;
        case OpKind::linear_map:
            where = fn ? fn : kind.fn;
            op.from_band = Rf_isNull(field(x, "from", where));
            if (!op.from_band) pair_field(x, "from", where, op.from);
            pair_field(x, "to", where, op.to);
            pair_field(x, "limits", where, op.limits);
            break;
        case OpKind::clip:
            where = fn ? fn : kind.fn;
            op.clip_below = logical_arg(field(x, "lower", where), where, "lower");
            break;
    }
    if (op.op == OpKind::window_stat || op.op == OpKind::window_kernel) {
        op.border = static_cast<Border>(choice_arg(field(x, "border", where), kBorders, where, "border").code);
        // The na mode pads with R's NA, so that NA stays NA rather than NaN.
        const double value = double_arg(field(x, "value", where), where, "value");
        op.value = op.border == Border::na ? NA_REAL : value;
    }
    return op;
}

const char* function_of(const Operation& op) {
    auto of = [](const auto& table, int code) {
        for (const Named& entry : table) {
            if (entry.code == code) return entry.fn;
        }
        return "operation";
    };
    switch (op.op) {
        case OpKind::window_stat: return of(kStats, static_cast<int>(op.stat));
        case OpKind::window_kernel: return of(kKernels, static_cast<int>(op.kernel));
        default: return of(kKinds, static_cast<int>(op.op));
    }
}

}  // namespace vorn::r

// What R keeps of an operation beside its description, from the core: the
// rows it reads around a row (a tiled job's halo), what a global one gathers
// ("none", "counts" or "range"), and whether it runs in a LAN file's order.
extern "C" SEXP vorn_operation_info(SEXP x) {
    const vorn::Operation op = vorn::r::operation_arg(x, nullptr);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(static_cast<int>(vorn::halo_of(op))));
    SET_VECTOR_ELT(out, 1, Rf_mkString(kGatherNames[static_cast<int>(vorn::gather_of(op))]));
    SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(vorn::order_free(op)));
    vorn::r::set_names(out, {"halo", "gather", "order_free"});
    UNPROTECT(1);
    return out;
}

// The range of the operation's results on whole numbers of c(lo, hi), or
// NULL where they may not be whole (see whole_range()).
extern "C" SEXP vorn_operation_range(SEXP x, SEXP range) {
    const vorn::Operation op = vorn::r::operation_arg(x, nullptr);
    if (TYPEOF(range) != REALSXP || XLENGTH(range) != 2) {
        Rf_errorcall(R_NilValue, "operation_range(): `range` must be 2 doubles.");
    }
    double out[2];
    if (!vorn::whole_range(op, REAL(range)[0], REAL(range)[1], out)) return R_NilValue;
    SEXP v = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(v)[0] = out[0];
    REAL(v)[1] = out[1];
    UNPROTECT(1);
    return v;
}
