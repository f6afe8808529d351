// Matrix_vorn and the R buffer mapping.
// The storage check in operator[] is an assertion whose report names this
// file and its line: keep it where it stands.
#include "core/exact_fp.h"
#include "matrix_vorn.h"

#include "core/console.h"
#include "core/active_assert.h"

namespace {

// Negative extents have no meaning for a matrix; they are taken as 0 so that
// no allocation or loop ever sees a negative count.
int extent(int n) { return n < 0 ? 0 : n; }

// What operator[] hands out after reporting a column index outside the
// matrix: a scratch column of zeros as long as a real one. A caller that goes
// on indexing rows reads zeros, and its writes land in the scratch column,
// never in the matrix or outside it.
Matrix_vorn::Column& scratch_column(int rows) {
    static Matrix_vorn::Column scratch;
    scratch.assign(static_cast<size_t>(extent(rows)), 0.0);
    return scratch;
}

}  // namespace

Matrix_vorn::Matrix_vorn() : m(nullptr), columns(-1), rows(-1) {}

Matrix_vorn::Matrix_vorn(int columns, int rows)
    : m(nullptr), columns(extent(columns)), rows(extent(rows)) {
    m = new std::vector<Column>(static_cast<size_t>(this->columns),
                                Column(static_cast<size_t>(this->rows), 0.0));
}

// A source without storage is copied as an empty 0 x 0 matrix.
Matrix_vorn::Matrix_vorn(Matrix_vorn& source) : m(nullptr), columns(0), rows(0) {
    if (source.m == nullptr) {
        m = new std::vector<Column>();
        return;
    }
    m = new std::vector<Column>(static_cast<size_t>(source.columns),
                                Column(static_cast<size_t>(source.rows), 0.0));
    columns = source.columns;
    rows = source.rows;
    for (int c = 0; c < columns; ++c) {
        Column& from = source[c];
        Column& to = (*m)[c];
        for (int r = 0; r < rows; ++r) to[r] = from[r];
    }
}

Matrix_vorn::~Matrix_vorn() { delete m; }

void Matrix_vorn::set(double v) {
    if (columns <= 0 || rows <= 0) return;
    for (int c = 0; c < columns; ++c) {
        Column& col = (*m)[c];
        for (int r = 0; r < rows; ++r) col[r] = v;
    }
}

void Matrix_vorn::removeRow(int r) {
    if (m == nullptr || r < 0 || r >= rows) return;
    for (Column& col : *m) col.erase(col.begin() + r);
    --rows;
}

void Matrix_vorn::removeColumn(int c) {
    if (m == nullptr || c < 0 || c >= columns) return;
    m->erase(m->begin() + c);
    --columns;
}

// A bad index is reported and answered with a scratch column; a matrix that
// has no storage at all ends the process through the assertion below.
Matrix_vorn::Column& Matrix_vorn::operator[](int c) {
    const bool outside = c < 0 || c >= columns;
    if (outside) {
        Rcerr << "in Matrix_vorn::operator[]" << std::endl;
    }
    assert(m);
    if (outside) return scratch_column(rows);
    return (*m)[c];
}

void Matrix_vorn::resize(int columns, int rows) {
    columns = extent(columns);
    rows = extent(rows);
    if (m == nullptr) m = new std::vector<Column>();
    m->resize(static_cast<size_t>(columns));
    for (Column& col : *m) col.resize(static_cast<size_t>(rows), 0.0);
    this->columns = columns;
    this->rows = rows;
}

// A source without storage is assigned as an empty 0 x 0 matrix.
void Matrix_vorn::operator=(Matrix_vorn& source) {
    if (this == &source) return;
    if (source.m == nullptr) {
        resize(0, 0);
        return;
    }
    if (source.columns != columns || source.rows != rows) resize(source.columns, source.rows);
    for (int c = 0; c < columns; ++c) {
        Column& from = source[c];
        Column& to = (*m)[c];
        for (int r = 0; r < rows; ++r) to[r] = from[r];
    }
}

void Matrix_vorn::print() {
    Rcout << "\n ** Matrix_vorn is" << std::endl;
    for (int c = 0; c < columns; ++c) {
        const Column& col = (*m)[c];
        for (int r = 0; r < rows; ++r) Rcout << col[r] << " ";
        Rcout << std::endl;
    }
    Rcout << "*********\n" << std::endl;
}

void Matrix_vorn::deb() {}

// Each column is built straight from its stretch of the buffer: the same
// matrix as a zero matrix filled element by element, without first touching
// every page of fresh storage with zeros. Should memory run out half-way,
// the half-built matrix is freed before the exception leaves.
Matrix_vorn* mapRtoC(double* buffer, int columns, int rows) {
    std::unique_ptr<Matrix_vorn> matrix(new Matrix_vorn(0, rows));
    const int cols = extent(columns);
    const size_t rws = static_cast<size_t>(matrix->rows);
    matrix->m->reserve(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        const double* from = buffer + static_cast<size_t>(c) * rws;
        matrix->m->emplace_back(from, from + rws);
    }
    matrix->columns = cols;
    return matrix.release();
}

void mapCtoR(Matrix_vorn& matrix, double* buffer) {
    const int cols = matrix.columns;
    const int rws = matrix.rows;
    for (int c = 0; c < cols; ++c) {
        Matrix_vorn::Column& col = matrix[c];
        double* to = buffer + static_cast<size_t>(c) * rws;
        for (int r = 0; r < rws; ++r) to[r] = col[r];
    }
}
