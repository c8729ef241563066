// LAPACK's general solvers, which only the tests call: the stand-in for the host's solver in the
// batch loop's tests. Declared like the product's routines in blas_lapack.hpp.
#pragma once

#include "blas_lapack.hpp"

namespace ttmex::blas {

extern "C" {
void TTMEX_FORTRAN(dgesv)(const blas_int* n, const blas_int* nrhs, double* a, const blas_int* lda,
                          blas_int* ipiv, double* b, const blas_int* ldb, blas_int* info);
void TTMEX_FORTRAN(zgesv)(const blas_int* n, const blas_int* nrhs, double* a, const blas_int* lda,
                          blas_int* ipiv, double* b, const blas_int* ldb, blas_int* info);
}

inline blas_int dgesv(blas_int n, blas_int nrhs, double* a, blas_int lda, blas_int* ipiv,
                      double* b, blas_int ldb)
{
    blas_int info = 0;
    TTMEX_FORTRAN(dgesv)(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info);
    return info;
}

// a and b hold interleaved complex numbers (real part, then imaginary part).
inline blas_int zgesv(blas_int n, blas_int nrhs, double* a, blas_int lda, blas_int* ipiv,
                      double* b, blas_int ldb)
{
    blas_int info = 0;
    TTMEX_FORTRAN(zgesv)(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info);
    return info;
}

}  // namespace ttmex::blas
