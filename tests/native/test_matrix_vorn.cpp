/*
 * Checks the matrix type and the two functions that carry it to and from flat buffers. The helpers
 * turn nested vectors into a matrix and back, the outer vector being the columns, so expected
 * contents read as lists of columns. The tests go from construction, resizing and removal through
 * copying and printing to bad access and the buffer mapping. Printed text and error messages are
 * compared exactly, through a console capture that must exist before the call under test.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "matrix_vorn.h"
#include "r_console.h"

namespace {

// Copies out through operator[]. A default matrix has columns == -1, so the loop does not run and
// the result is empty.
std::vector<std::vector<double>> values(Matrix_vorn& m) {
    std::vector<std::vector<double>> out;
    for (int c = 0; c < m.columns; ++c) out.push_back(m[c]);
    return out;
}

// The row count comes from the first column alone, so all the columns given must have the same
// length.
Matrix_vorn make(const std::vector<std::vector<double>>& cols) {
    Matrix_vorn m(static_cast<int>(cols.size()), cols.empty() ? 0 : static_cast<int>(cols[0].size()));
    for (int c = 0; c < m.columns; ++c) m[c] = cols[c];
    return m;
}

}  // namespace

TEST(MatrixVorn, DefaultHasNoStorageUntilResizedOrAssigned) {
    Matrix_vorn m;
    EXPECT_EQ(m.m, nullptr);
    EXPECT_EQ(m.columns, -1);
    EXPECT_EQ(m.rows, -1);
    m.set(5.0);
    EXPECT_EQ(m.m, nullptr);

    m.resize(3, 2);
    EXPECT_EQ(values(m), (std::vector<std::vector<double>>(3, {0.0, 0.0})));

    Matrix_vorn source(3, 2);
    source.set(7.0);
    Matrix_vorn assigned;
    assigned = source;
    EXPECT_EQ(values(assigned), (std::vector<std::vector<double>>(3, {7.0, 7.0})));
}

TEST(MatrixVorn, EmptyExtentsHoldNoValues) {
    Matrix_vorn wide(0, 4);
    Matrix_vorn tall(4, 0);
    wide.set(1.0);
    tall.set(1.0);
    EXPECT_EQ(wide.m->size(), 0u);
    EXPECT_EQ(values(tall), (std::vector<std::vector<double>>(4)));
}

TEST(MatrixVorn, NegativeExtentsAreTakenAsZero) {
    Matrix_vorn m(-2, 3);
    EXPECT_EQ(m.columns, 0);
    EXPECT_EQ(m.rows, 3);
    m.resize(2, -5);
    EXPECT_EQ(m.columns, 2);
    EXPECT_EQ(m.rows, 0);
}

TEST(MatrixVorn, ResizeKeepsTheOverlapAndZeroFillsTheRest) {
    Matrix_vorn m = make({{1, 2}, {3, 4}});
    m.resize(3, 1);
    EXPECT_EQ(values(m), (std::vector<std::vector<double>>{{1}, {3}, {0}}));
    // Growing back from one row to three must give zeros, not the 2 and 4 cut off by the previous
    // resize.
    m.resize(2, 3);
    EXPECT_EQ(values(m), (std::vector<std::vector<double>>{{1, 0, 0}, {3, 0, 0}}));
}

TEST(MatrixVorn, RemoveRowAndColumnShiftTheRest) {
    Matrix_vorn m = make({{1, 2, 3}, {4, 5, 6}});
    m.removeRow(0);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(values(m), (std::vector<std::vector<double>>{{2, 3}, {5, 6}}));

    Matrix_vorn k = make({{1}, {2}, {3}});
    k.removeColumn(0);
    EXPECT_EQ(k.columns, 2);
    EXPECT_EQ(values(k), (std::vector<std::vector<double>>{{2}, {3}}));
    k.removeColumn(7);  // outside: nothing happens
    k.removeRow(-1);
    EXPECT_EQ(values(k), (std::vector<std::vector<double>>{{2}, {3}}));
}

TEST(MatrixVorn, CopiesAndAssignmentsShareNoStorage) {
    Matrix_vorn m = make({{1, 2}, {3, 4}});
    Matrix_vorn copy(m);
    Matrix_vorn same_shape(2, 2);
    double* storage_before = (*same_shape.m)[0].data();
    same_shape = m;
    EXPECT_EQ((*same_shape.m)[0].data(), storage_before);  // equal shapes: no reallocation
    // Written only after both copies exist: a shared column would show the 99 in them.
    m[0][0] = 99;
    EXPECT_EQ(values(copy), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
    EXPECT_EQ(values(same_shape), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
}

TEST(MatrixVorn, PrintWritesOneLinePerColumn) {
    Matrix_vorn m = make({{1, 2}, {0.5, 3}});
    ConsoleCapture console;
    m.print();
    EXPECT_EQ(console.output(), "\n ** Matrix_vorn is\n1 2 \n0.5 3 \n*********\n\n");
    EXPECT_EQ(console.errors(), "");
}

TEST(MatrixVorn, PrintUsesTheGeneralFormatWithSixDigits) {
    // The general format turns to an exponent below -4 or from the precision on: 1234567 has
    // exponent 6 and 0.000012345678 has -5, while 1/3 stays in fixed notation.
    Matrix_vorn m = make({{1234567.0, 0.000012345678, 1.0 / 3.0}});
    ConsoleCapture console;
    m.print();
    EXPECT_EQ(console.output(), "\n ** Matrix_vorn is\n1.23457e+06 1.23457e-05 0.333333 \n*********\n\n");
}

TEST(MatrixVorn, PrintOfEmptyShapes) {
    struct Case { Matrix_vorn* matrix; const char* want; };
    Matrix_vorn none, wide(0, 4), tall(4, 0);
    // One line is printed per column, so four columns without rows give four blank lines, while no
    // columns leave just the frame.
    for (Case c : {Case{&none, "\n ** Matrix_vorn is\n*********\n\n"},
                   Case{&wide, "\n ** Matrix_vorn is\n*********\n\n"},
                   Case{&tall, "\n ** Matrix_vorn is\n\n\n\n\n*********\n\n"}}) {
        ConsoleCapture console;
        c.matrix->print();
        EXPECT_EQ(console.output(), c.want);
    }
}

TEST(MatrixVorn, BadColumnIndexIsReportedAndTouchesNothing) {
    Matrix_vorn m = make({{1, 2}, {3, 4}});
    for (int bad : {2, -1, 1000}) {
        ConsoleCapture console;
        Matrix_vorn::Column& col = m[bad];
        EXPECT_EQ(console.errors(), "in Matrix_vorn::operator[]\n");
        // Fatal on failure, because the write to col[1] below needs a column of two values.
        ASSERT_EQ(col.size(), 2u);
        col[1] = 42;  // lands in scratch storage
    }
    EXPECT_EQ(values(m), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
}

TEST(MatrixVornDeathTest, ColumnAccessWithoutStorageAborts) {
    Matrix_vorn m;
    m.columns = 1;  // a matrix that claims a column but never got storage
    EXPECT_DEATH(m[0], "matrix_vorn\\.cpp:[0-9]+: .*Assertion `m' failed");
}

TEST(BufferMapping, ColumnMajorBothWays) {
    double buffer[] = {1, 2, 3, 4, 5, 6};
    Matrix_vorn* m = mapRtoC(buffer, 2, 3);
    EXPECT_EQ(values(*m), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 5, 6}}));
    double back[6] = {};
    mapCtoR(*m, back);
    EXPECT_EQ(std::memcmp(back, buffer, sizeof buffer), 0);
    // The matrix returned by mapRtoC belongs to the caller.
    delete m;
}

TEST(BufferMapping, ZeroColumnsReadAndWriteNothing) {
    Matrix_vorn* m = mapRtoC(nullptr, 0, 3);
    EXPECT_EQ(m->columns, 0);
    mapCtoR(*m, nullptr);
    delete m;
}

TEST(BufferMapping, RoundTripIsBitExact) {
    const double inf = std::numeric_limits<double>::infinity();
    // Compared as bytes below, since == would fail on NaN and could not tell -0.0 from 0. The
    // subnormal 1e-310 would show a flush to zero.
    double buffer[] = {std::nan(""), -0.0, inf, -inf, 1e-310, 3.5, -2, 0};
    Matrix_vorn* m = mapRtoC(buffer, 4, 2);
    double back[8];
    mapCtoR(*m, back);
    EXPECT_EQ(std::memcmp(back, buffer, sizeof buffer), 0);
    delete m;
}
