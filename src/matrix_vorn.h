// Dense matrix of doubles stored column by column, and the mapping between
// R's flat column-major buffers and it.
#ifndef VORN_MATRIX_VORN_H
#define VORN_MATRIX_VORN_H

#include <memory>
#include <vector>

#include "core/export.h"

class VORN_EXPORT Matrix_vorn {
public:
    typedef std::vector<double> Column;

    // Owning pointer to the column sequence; null until the matrix has storage.
    std::vector<Column>* m;
    int columns;
    int rows;

    Matrix_vorn();
    Matrix_vorn(int columns, int rows);
    Matrix_vorn(Matrix_vorn& source);
    ~Matrix_vorn();

    Column& operator[](int c);
    void set(double v);
    void removeRow(int r);
    void removeColumn(int c);
    void resize(int columns, int rows);
    void operator=(Matrix_vorn& source);
    void print();
    void deb();
};

VORN_EXPORT Matrix_vorn* mapRtoC(double* buffer, int columns, int rows);
VORN_EXPORT void mapCtoR(Matrix_vorn& matrix, double* buffer);

#endif
