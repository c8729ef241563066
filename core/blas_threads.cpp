#include "blas_threads.hpp"

#include <dlfcn.h>

namespace ttmex::blas {

OneBlasThread::OneBlasThread()
{
    // Looked up on every hold, not cached: the lookup costs microseconds beside calls that take
    // milliseconds, and a cache would be state kept between calls.
    using Get = int (*)();
    using Set = void (*)(int);
    const auto get = reinterpret_cast<Get>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    const auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (get == nullptr || set == nullptr) return;
    const int count = get();
    if (count <= 1) return;
    previous_ = count;
    set(1);
    restore_ = set;
}

OneBlasThread::~OneBlasThread()
{
    if (restore_ != nullptr) restore_(previous_);
}

}  // namespace ttmex::blas
