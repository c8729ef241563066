// OpenBLAS's thread count, for the tests that check a hold of the BLAS to one thread: its two
// functions looked up as the product looks them up, null where the linked BLAS is another.
#pragma once

#include <dlfcn.h>

namespace ttmex::test {

struct OpenBlasThreads {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
    bool present() const { return get != nullptr && set != nullptr; }
};

inline OpenBlasThreads openblas_threads()
{
    return {reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads")),
            reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))};
}

}  // namespace ttmex::test
