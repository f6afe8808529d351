// The .Call routines of the region and quality functions in the embedded R:
// interrupts stop them cleanly, failures come back as R errors that name the
// R function, and repeated calls hold on to nothing (the sanitizer build
// checks that no C++ memory is left behind).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "r/calls.h"
#include "r_calls_support.h"
#include "r_console.h"

namespace {

// A zigzag across an image of `height` lines of 2000 pixels whose every edge
// spans all lines: the scan visits every edge on every line, seconds of work
// for 200,000 vertices.
void zigzag(int n, int height, std::vector<int>& x, std::vector<int>& y) {
    for (int i = 0; i < n; ++i) {
        x.push_back(static_cast<int>(static_cast<long long>(i) * 2000 / n));
        y.push_back(i % 2 == 0 ? -1 : height);
    }
}

}  // namespace

TEST(RegionCalls, CtrlCStopsALongPolygonScanCleanly) {
    std::vector<int> x, y;
    zigzag(200000, 2000, x, y);
    const int extents[] = {2000, 2000};
    SEXP dims = preserved_ints(extents, 2);
    SEXP vx = preserved_ints(x.data(), static_cast<R_xlen_t>(x.size()));
    SEXP vy = preserved_ints(y.data(), static_cast<R_xlen_t>(y.size()));
    ConsoleCapture console;
    auto call = [&] { vorn_polygon_mask(dims, vx, vy); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(call));
    EXPECT_EQ(R_interrupts_pending, 0);
    EXPECT_EQ(console.errors().find("Error"), std::string::npos) << console.errors();
    release(vy);
    release(vx);
    release(dims);
}

TEST(RegionCalls, CtrlCStopsAPointClassificationOverManyVertices) {
    std::vector<int> x, y, px(2000000, 5), py(2000000, 5);
    zigzag(100000, 2000, x, y);
    SEXP vx = preserved_ints(x.data(), static_cast<R_xlen_t>(x.size()));
    SEXP vy = preserved_ints(y.data(), static_cast<R_xlen_t>(y.size()));
    SEXP qx = preserved_ints(px.data(), static_cast<R_xlen_t>(px.size()));
    SEXP qy = preserved_ints(py.data(), static_cast<R_xlen_t>(py.size()));
    ConsoleCapture console;
    auto call = [&] { vorn_point_in_polygon(qx, qy, vx, vy); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(call));
    EXPECT_EQ(console.errors().find("Error"), std::string::npos) << console.errors();
    for (SEXP s : {qy, qx, vy, vx}) release(s);
}

TEST(QualityCalls, CtrlCStopsALongStackCleanly) {
    // Eight 1024 x 1024 bands with a 16 x 16 window: seconds of work.
    SEXP a = preserved_image(1024, 1024, 8, [](R_xlen_t i) { return std::fmod(i * 0.37, 255.0); });
    SEXP b = preserved_image(1024, 1024, 8, [](R_xlen_t i) { return std::fmod(i * 0.41, 251.0); });
    SEXP window = Rf_ScalarInteger(16);
    R_PreserveObject(window);
    ConsoleCapture console;
    auto native = [&] { vorn_quality_index(a, b, window, R_NilValue); };
    auto map = [&] { vorn_quality_map(a, b, window, Rf_ScalarLogical(TRUE), R_NilValue); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(native));
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(map));
    EXPECT_EQ(console.errors().find("Error"), std::string::npos) << console.errors();
    for (SEXP s : {window, b, a}) release(s);
}

TEST(QualityCalls, ErrorsNameTheFunctionAndTheArgument) {
    SEXP a = preserved_image(6, 7, 0, [](R_xlen_t i) { return i == 9 ? NA_REAL : 1.0 + i; });
    SEXP b = preserved_image(6, 7, 0, [](R_xlen_t i) { return 2.0 + i; });
    SEXP c = preserved_image(7, 6, 0, [](R_xlen_t i) { return 2.0 + i; });
    SEXP window = Rf_ScalarInteger(2);
    R_PreserveObject(window);
    struct Case {
        SEXP a, b;
        const char* message;
    } cases[] = {{a, b, "quality_index(): `a` must not contain NA or NaN."},
                 {b, a, "quality_index(): `b` must not contain NA or NaN."},
                 {b, c, "quality_index(): `a` and `b` must have the same dimensions."}};
    for (const Case& k : cases) {
        ConsoleCapture console;
        auto call = [&] { vorn_quality_index(k.a, k.b, window, R_NilValue); };
        EXPECT_FALSE(at_top_level(call));
        EXPECT_NE(console.errors().find(k.message), std::string::npos) << console.errors();
    }
    for (SEXP s : {window, c, b, a}) release(s);
}

TEST(RegionCalls, ThousandsOfCallsLeaveNothingBehind) {
    // Every routine, on results and on failures, 10,000 rounds; the
    // sanitizer build reports any C++ memory that a round leaves.
    SEXP img = preserved_image(9, 8, 2, [](R_xlen_t i) { return 0.5 * i; });
    const int sx[] = {0, 7, 3}, sy[] = {0, 1, 7}, centre[] = {4, 4}, rim[] = {4, 6}, extents[] = {9, 8};
    SEXP vx = preserved_ints(sx, 3), vy = preserved_ints(sy, 3), short_y = preserved_ints(sy, 2);
    SEXP c = preserved_ints(centre, 2), r = preserved_ints(rim, 2), dims = preserved_ints(extents, 2);
    SEXP window = Rf_ScalarInteger(3);
    R_PreserveObject(window);
    SEXP mask = vorn_disc_mask(dims, c, R_NilValue, r);
    R_PreserveObject(mask);
    int returned = 0, failed = 0;
    ConsoleCapture console;  // keeps the error lines off the test's output
    for (int round = 0; round < 10000; ++round) {
        auto polygon = [&] { vorn_polygon_mask(dims, vx, vy); };
        auto disc = [&] { vorn_disc_mask(dims, c, Rf_ScalarReal(2.5), R_NilValue); };
        auto select = [&] { vorn_select_mask(img, mask, Rf_ScalarReal(NA_REAL), R_NilValue); };
        auto points = [&] { vorn_point_in_polygon(vx, vy, vx, vy); };
        auto quality = [&] { vorn_quality_index(img, img, window, R_NilValue); };
        auto quality_map = [&] { vorn_quality_map(img, img, window, Rf_ScalarLogical(TRUE), R_NilValue); };
        auto mismatch = [&] { vorn_polygon_mask(dims, vx, short_y); };
        for (bool ok : {at_top_level(polygon), at_top_level(disc), at_top_level(select),
                        at_top_level(points), at_top_level(quality), at_top_level(quality_map)}) {
            returned += ok;
        }
        failed += !at_top_level(mismatch);
    }
    EXPECT_EQ(returned, 60000);
    EXPECT_EQ(failed, 10000);
    for (SEXP s : {mask, window, dims, r, c, short_y, vy, vx, img}) release(s);
}
