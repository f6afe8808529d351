#include <vector>

#include <gtest/gtest.h>

#include "equalize.h"

namespace {

std::vector<double> run(std::vector<double> img, int x, int y) {
    std::vector<double> res(img.size(), -7.0);
    equalize(img.data(), &x, &y, res.data());
    return res;
}

}  // namespace

TEST(Equalize, MapsThroughTheCumulativeHistogram) {
    EXPECT_EQ(run({0, 1, 2, 3}, 2, 2), (std::vector<double>{0, 64, 128, 191}));
    std::vector<double> half(98, 0.0);
    for (int i = 49; i < 98; ++i) half[i] = 1.0;
    std::vector<double> out = run(half, 7, 14);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[97], 127.0);
}

TEST(Equalize, WithoutPixelsWritesNothing) {
    std::vector<double> res(3, -7.0);
    int x = 0, y = 3;
    equalize(res.data(), &x, &y, res.data());
    EXPECT_EQ(res, (std::vector<double>(3, -7.0)));
}

// Parameter k and all after it null: the check of k must fire, so the checks
// run in parameter order. The report names the module's file and a line,
// whichever it is.
TEST(EqualizeDeathTest, EveryPointerIsCheckedInParameterOrder) {
    double img[1] = {0}, res[1];
    int x = 1, y = 1;
    EXPECT_DEATH(equalize(nullptr, nullptr, nullptr, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `img' failed");
    EXPECT_DEATH(equalize(img, nullptr, nullptr, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `x' failed");
    EXPECT_DEATH(equalize(img, &x, nullptr, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `y' failed");
    EXPECT_DEATH(equalize(img, &x, &y, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `res' failed");
}
