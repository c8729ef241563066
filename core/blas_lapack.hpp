// The BLAS and LAPACK routines the modules call, through their Fortran interface.
//
// Every argument is passed by reference; the integer width follows the library linked (32-bit for
// Octave's libraries here, 64-bit for MATLAB's own, chosen at build time with TTMEX_BLAS_INT64),
// and every character argument carries the hidden length that gfortran-built libraries expect at
// the end of the argument list. The inline wrappers take values and pass those lengths, so call
// sites read like the Fortran routines and cannot forget them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ttmex::blas {

#if defined(TTMEX_BLAS_INT64)
using blas_int = std::int64_t;
#else
using blas_int = std::int32_t;
#endif

// Converts a size to the BLAS integer; false when it does not fit, so that a 64-bit size never
// wraps silently in a 32-bit BLAS. The one narrowing to the BLAS integer in the project.
[[nodiscard]] inline bool to_blas_int(std::size_t value, blas_int& out)
{
    if (value > static_cast<std::size_t>(std::numeric_limits<blas_int>::max())) return false;
    out = static_cast<blas_int>(value);
    return true;
}

// The Fortran names, as the libraries on Linux and macOS export them (the file modules' POSIX I/O
// keeps the project to those platforms).
#define TTMEX_FORTRAN(name) name##_

extern "C" {
void TTMEX_FORTRAN(dcopy)(const blas_int* n, const double* x, const blas_int* incx, double* y,
                          const blas_int* incy);
void TTMEX_FORTRAN(dscal)(const blas_int* n, const double* alpha, double* x, const blas_int* incx);
void TTMEX_FORTRAN(dtrmm)(const char* side, const char* uplo, const char* transa, const char* diag,
                          const blas_int* m, const blas_int* n, const double* alpha, const double* a,
                          const blas_int* lda, double* b, const blas_int* ldb, std::size_t side_len,
                          std::size_t uplo_len, std::size_t transa_len, std::size_t diag_len);
void TTMEX_FORTRAN(dgemm)(const char* transa, const char* transb, const blas_int* m,
                          const blas_int* n, const blas_int* k, const double* alpha, const double* a,
                          const blas_int* lda, const double* b, const blas_int* ldb,
                          const double* beta, double* c, const blas_int* ldc,
                          std::size_t transa_len, std::size_t transb_len);
void TTMEX_FORTRAN(dgeqrf)(const blas_int* m, const blas_int* n, double* a, const blas_int* lda,
                           double* tau, double* work, const blas_int* lwork, blas_int* info);
void TTMEX_FORTRAN(dorgqr)(const blas_int* m, const blas_int* n, const blas_int* k, double* a,
                           const blas_int* lda, const double* tau, double* work,
                           const blas_int* lwork, blas_int* info);
void TTMEX_FORTRAN(dsyev)(const char* jobz, const char* uplo, const blas_int* n, double* a,
                          const blas_int* lda, double* w, double* work, const blas_int* lwork,
                          blas_int* info, std::size_t jobz_len, std::size_t uplo_len);
void TTMEX_FORTRAN(dgetrf)(const blas_int* m, const blas_int* n, double* a, const blas_int* lda,
                           blas_int* ipiv, blas_int* info);
// The complex routines take interleaved complex numbers: real part, then imaginary part.
void TTMEX_FORTRAN(zgetrf)(const blas_int* m, const blas_int* n, double* a, const blas_int* lda,
                           blas_int* ipiv, blas_int* info);
}

inline void dcopy(blas_int n, const double* x, blas_int incx, double* y, blas_int incy)
{
    TTMEX_FORTRAN(dcopy)(&n, x, &incx, y, &incy);
}

inline void dscal(blas_int n, double alpha, double* x, blas_int incx)
{
    TTMEX_FORTRAN(dscal)(&n, &alpha, x, &incx);
}

inline void dtrmm(char side, char uplo, char transa, char diag, blas_int m, blas_int n,
                  double alpha, const double* a, blas_int lda, double* b, blas_int ldb)
{
    TTMEX_FORTRAN(dtrmm)(&side, &uplo, &transa, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}

inline void dgemm(char transa, char transb, blas_int m, blas_int n, blas_int k, double alpha,
                  const double* a, blas_int lda, const double* b, blas_int ldb, double beta,
                  double* c, blas_int ldc)
{
    TTMEX_FORTRAN(dgemm)(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

inline blas_int dgeqrf(blas_int m, blas_int n, double* a, blas_int lda, double* tau, double* work,
                       blas_int lwork)
{
    blas_int info = 0;
    TTMEX_FORTRAN(dgeqrf)(&m, &n, a, &lda, tau, work, &lwork, &info);
    return info;
}

inline blas_int dorgqr(blas_int m, blas_int n, blas_int k, double* a, blas_int lda,
                       const double* tau, double* work, blas_int lwork)
{
    blas_int info = 0;
    TTMEX_FORTRAN(dorgqr)(&m, &n, &k, a, &lda, tau, work, &lwork, &info);
    return info;
}

inline blas_int dsyev(char jobz, char uplo, blas_int n, double* a, blas_int lda, double* w,
                      double* work, blas_int lwork)
{
    blas_int info = 0;
    TTMEX_FORTRAN(dsyev)(&jobz, &uplo, &n, a, &lda, w, work, &lwork, &info, 1, 1);
    return info;
}

inline blas_int dgetrf(blas_int m, blas_int n, double* a, blas_int lda, blas_int* ipiv)
{
    blas_int info = 0;
    TTMEX_FORTRAN(dgetrf)(&m, &n, a, &lda, ipiv, &info);
    return info;
}

inline blas_int zgetrf(blas_int m, blas_int n, double* a, blas_int lda, blas_int* ipiv)
{
    blas_int info = 0;
    TTMEX_FORTRAN(zgetrf)(&m, &n, a, &lda, ipiv, &info);
    return info;
}

}  // namespace ttmex::blas
