// Holding the BLAS to one thread for a scope, where the linked BLAS lets a program set its threads.
#pragma once

namespace ttmex::blas {

// While alive, every BLAS and LAPACK call runs on the thread that makes it, and the destructor
// gives the BLAS back the thread count it had, on every path out of the scope. Kernels hold it
// around the calls that their own threads make, or that their calling thread makes while its team
// works: BLAS threads there only compete with the team for the cores, and a BLAS on one thread
// computes the same bits whatever its setting (OPENBLAS_NUM_THREADS, or OMP_NUM_THREADS in its
// place). Only OpenBLAS offers the setting, so its two functions are looked up at run time: any
// other BLAS links and runs unchanged, and the hold does nothing there. A hold inside another finds
// one thread already and leaves it so. Made and ended on the thread the kernel was called on.
class OneBlasThread {
public:
    OneBlasThread();
    ~OneBlasThread();
    OneBlasThread(const OneBlasThread&) = delete;
    OneBlasThread& operator=(const OneBlasThread&) = delete;

private:
    void (*restore_)(int) = nullptr;  // the BLAS's setter, where this hold changed the count
    int previous_ = 1;
};

}  // namespace ttmex::blas
