#include "small_lu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "checks.hpp"

namespace ttmex {
namespace {

// The arithmetic, one overload per element type. Each mirrors what the reference routines
// compute, as gfortran compiles them for x86-64 (no fused multiply-add: this file, like every
// other, is built with -ffp-contract=off): the same operations on the same operands in the same
// order, so that the results agree to the last bit, zeros' signs, infinities and NaNs included.
// Those the inner loops call do not branch on the values, so that the compiler can run several
// systems in one vector.

// The reference's safe minimum, dlamch('S'): below it the reciprocal of a pivot could overflow.
constexpr double safe_minimum = std::numeric_limits<double>::min();

// What the pivot search compares: |x| as idamax, |re| + |im| as izamax (dcabs1).
double pivot_size(double x) { return std::fabs(x); }
double pivot_size(const Complex& x) { return std::fabs(x.re) + std::fabs(x.im); }

// Whether the reference scales by the reciprocal of the pivot x rather than dividing by x:
// |x| >= the safe minimum, false for a NaN. gfortran's ABS of a complex number is the C
// library's cabs, that is hypot, which is never below the larger part; the call is made only
// where the parts alone cannot tell.
bool reciprocal_is_safe(double x) { return std::fabs(x) >= safe_minimum; }
bool reciprocal_is_safe(const Complex& x)
{
    if (std::fabs(x.re) >= safe_minimum || std::fabs(x.im) >= safe_minimum) return true;
    return std::hypot(x.re, x.im) >= safe_minimum;
}

bool is_zero(double x) { return x == 0.0; }
bool is_zero(const Complex& x) { return x.re == 0.0 && x.im == 0.0; }

double multiply(double x, double y) { return x * y; }
Complex multiply(const Complex& x, const Complex& y)
{
    return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
}

// x / y; for complex numbers as gfortran expands the division inline, by Smith's method: with
// x = a + bi and y = c + di, when |c| < |d|, r = c / d, t = c r + d and x / y = ((a r + b) / t,
// (b r - a) / t); otherwise r = d / c, t = d r + c and x / y = ((b r + a) / t, (b - a r) / t).
// Both branches are one computation on swapped operands, but for the imaginary part's
// difference, whose zero keeps the sign that the branch taken gives it.
double divide(double x, double y) { return x / y; }
Complex divide(const Complex& x, const Complex& y)
{
    const bool by_imag = std::fabs(y.re) < std::fabs(y.im);
    const double smaller = by_imag ? y.re : y.im, larger = by_imag ? y.im : y.re;
    const double first = by_imag ? x.re : x.im, second = by_imag ? x.im : x.re;
    const double ratio = smaller / larger;
    const double divisor = smaller * ratio + larger;
    const double forward = second * ratio - first, backward = first - second * ratio;
    return {(first * ratio + second) / divisor, (by_imag ? forward : backward) / divisor};
}

// c - x y, the update of the triangular solves (dtrsm, ztrsm).
double minus_product(double c, double x, double y) { return c - x * y; }
Complex minus_product(const Complex& c, const Complex& x, const Complex& y)
{
    const Complex p = multiply(x, y);
    return {c.re - p.re, c.im - p.im};
}

// c + x y, the update of the matrix product (dgemm, zgemm).
double plus_product(double c, double x, double y) { return c + x * y; }
Complex plus_product(const Complex& c, const Complex& x, const Complex& y)
{
    const Complex p = multiply(x, y);
    return {c.re + p.re, c.im + p.im};
}

// r x, as dscal and zscal scale; zscal leaves x as it is for r exactly one, where a complex
// product would turn an infinity into a NaN or flip a zero's sign.
double scaled(double r, double x) { return r * x; }
Complex scaled(const Complex& r, const Complex& x)
{
    const bool one = r.re == 1.0 && r.im == 0.0;
    const Complex p = multiply(r, x);
    return {one ? x.re : p.re, one ? x.im : p.im};
}

// The alpha of the update in dgetrf2, -ONE: for complex numbers the negated constant (1, 0),
// whose imaginary part is a negative zero.
constexpr double minus_one(double) { return -1.0; }
constexpr Complex minus_one(const Complex&) { return {-1.0, -0.0}; }

// The kernel works on L systems of one order at a time, side by side, in one array of doubles:
// entry (i, j) of system s is the s-th of the block of L values (L real parts, then L imaginary
// parts for complex numbers) at entry(a, ld, i, j), pivot k of system s at pivots[k * L + s].
// Every system takes the same operations in the same order as on its own; the innermost loops
// run across the systems, where nothing depends on anything else, so that the compiler keeps
// them in vector registers and several systems' chains of divisions overlap. With L = 1 the
// storage is plain column-major, complex numbers as (real, imaginary) pairs.
template <class T>
constexpr std::size_t width = std::is_same_v<T, Complex> ? 2 : 1;

template <class T, std::size_t L, class D>
D* entry(D* a, std::size_t ld, std::size_t i, std::size_t j)
{
    return a + (i + j * ld) * L * width<T>;
}

template <class T, std::size_t L>
T get(const double* block, std::size_t s)
{
    if constexpr (std::is_same_v<T, Complex>)
        return {block[s], block[L + s]};
    else
        return block[s];
}

template <class T, std::size_t L>
void put(double* block, std::size_t s, const T& x)
{
    if constexpr (std::is_same_v<T, Complex>) {
        block[s] = x.re;
        block[L + s] = x.im;
    } else {
        block[s] = x;
    }
}

// Exchanges the entries of system s in two blocks.
template <class T, std::size_t L>
void swap_entries(double* x, double* y, std::size_t s)
{
    const T t = get<T, L>(x, s);
    put<T, L>(x, s, get<T, L>(y, s));
    put<T, L>(y, s, t);
}

// B := L^-1 B for the unit lower triangle of the m x m matrix a and the cols columns of b
// (dtrsm 'L', 'L', 'N', 'U'). A zero entry of B is skipped, as there, and never multiplies an
// infinity into a NaN.
template <class T, std::size_t L>
void lower_unit_solve(std::size_t m, std::size_t cols, const double* a, std::size_t lda,
                      double* b, std::size_t ldb)
{
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t k = 0; k < m; ++k) {
            T x[L];
            for (std::size_t s = 0; s < L; ++s) x[s] = get<T, L>(entry<T, L>(b, ldb, k, j), s);
            for (std::size_t i = k + 1; i < m; ++i) {
                double* c = entry<T, L>(b, ldb, i, j);
                const double* l = entry<T, L>(a, lda, i, k);
                for (std::size_t s = 0; s < L; ++s) {
                    const T old = get<T, L>(c, s);
                    const T updated = minus_product(old, x[s], get<T, L>(l, s));
                    put<T, L>(c, s, is_zero(x[s]) ? old : updated);
                }
            }
        }
}

// B := U^-1 B for the upper triangle of the m x m matrix a (dtrsm 'L', 'U', 'N', 'N'): an entry
// of B that is zero is neither divided nor used.
template <class T, std::size_t L>
void upper_solve(std::size_t m, std::size_t cols, const double* a, std::size_t lda, double* b,
                 std::size_t ldb)
{
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t k = m; k-- > 0;) {
            double* bk = entry<T, L>(b, ldb, k, j);
            const double* diagonal = entry<T, L>(a, lda, k, k);
            bool skip[L];
            T x[L];
            for (std::size_t s = 0; s < L; ++s) {
                const T old = get<T, L>(bk, s);
                skip[s] = is_zero(old);
                const T quotient = divide(old, get<T, L>(diagonal, s));
                x[s] = skip[s] ? old : quotient;
                put<T, L>(bk, s, x[s]);
            }
            for (std::size_t i = 0; i < k; ++i) {
                double* c = entry<T, L>(b, ldb, i, j);
                const double* u = entry<T, L>(a, lda, i, k);
                for (std::size_t s = 0; s < L; ++s) {
                    const T old = get<T, L>(c, s);
                    const T updated = minus_product(old, x[s], get<T, L>(u, s));
                    put<T, L>(c, s, skip[s] ? old : updated);
                }
            }
        }
}

// C := C - A B for the m x k matrix a and the k x cols matrix b (dgemm 'N', 'N' with alpha -1
// and beta 1). Unlike the triangular solves, no zero entry of B is skipped: each is scaled by
// alpha and multiplied in.
template <class T, std::size_t L>
void subtract_product(std::size_t m, std::size_t cols, std::size_t k, const double* a,
                      std::size_t lda, const double* b, std::size_t ldb, double* c,
                      std::size_t ldc)
{
    const T alpha = minus_one(T{});
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t l = 0; l < k; ++l) {
            T x[L];
            for (std::size_t s = 0; s < L; ++s)
                x[s] = multiply(alpha, get<T, L>(entry<T, L>(b, ldb, l, j), s));
            for (std::size_t i = 0; i < m; ++i) {
                double* to = entry<T, L>(c, ldc, i, j);
                const double* y = entry<T, L>(a, lda, i, l);
                for (std::size_t s = 0; s < L; ++s)
                    put<T, L>(to, s, plus_product(get<T, L>(to, s), x[s], get<T, L>(y, s)));
            }
        }
}

// Column k of the n x n matrices, their rows from k on, as dgetrf2 factors one column: the
// first largest entry (idamax, izamax: a NaN is never larger) is the pivot, its row swapped with
// row k, and the entries below divided by it, by a multiplication with its reciprocal unless
// that could overflow. A zero pivot (then row k's: nothing is larger than zero) clears the
// system's regular flag and leaves the column as it is. The reference swaps the rows of the
// other columns later, level by level (dlaswp), where nothing reads them in between; here they
// are swapped across the whole matrix at once.
template <class T, std::size_t L>
void factor_column(std::size_t n, double* a, std::size_t ld, std::size_t k, std::size_t* pivots,
                   bool* regular)
{
    std::size_t at[L];
    double largest[L];
    for (std::size_t s = 0; s < L; ++s) {
        at[s] = k;
        largest[s] = pivot_size(get<T, L>(entry<T, L>(a, ld, k, k), s));
    }
    for (std::size_t i = k + 1; i < n; ++i) {
        const double* x = entry<T, L>(a, ld, i, k);
        for (std::size_t s = 0; s < L; ++s) {
            const double size = pivot_size(get<T, L>(x, s));
            const bool larger = size > largest[s];
            at[s] = larger ? i : at[s];
            largest[s] = larger ? size : largest[s];
        }
    }
    double* diagonal = entry<T, L>(a, ld, k, k);
    bool all_safe = true;  // every system scales by its pivot's reciprocal
    bool safe[L];
    for (std::size_t s = 0; s < L; ++s) {
        const std::size_t p = at[s];
        pivots[k * L + s] = p;
        const bool zero = is_zero(get<T, L>(entry<T, L>(a, ld, p, k), s));
        regular[s] = regular[s] && !zero;
        if (!zero && p != k)
            for (std::size_t j = 0; j < n; ++j)
                swap_entries<T, L>(entry<T, L>(a, ld, k, j), entry<T, L>(a, ld, p, j), s);
        safe[s] = !zero && reciprocal_is_safe(get<T, L>(diagonal, s));
        all_safe = all_safe && safe[s];
    }
    if (all_safe) {
        T r[L];
        for (std::size_t s = 0; s < L; ++s) r[s] = divide(T{1.0}, get<T, L>(diagonal, s));
        for (std::size_t i = k + 1; i < n; ++i) {
            double* x = entry<T, L>(a, ld, i, k);
            for (std::size_t s = 0; s < L; ++s) put<T, L>(x, s, scaled(r[s], get<T, L>(x, s)));
        }
        return;
    }
    // Rare: a zero pivot, or one so small that its reciprocal would overflow.
    for (std::size_t s = 0; s < L; ++s) {
        const T pivot = get<T, L>(diagonal, s);
        if (is_zero(pivot)) continue;
        const T r = divide(T{1.0}, pivot);
        for (std::size_t i = k + 1; i < n; ++i) {
            double* x = entry<T, L>(a, ld, i, k);
            const T value = get<T, L>(x, s);
            put<T, L>(x, s, safe[s] ? scaled(r, value) : divide(value, pivot));
        }
    }
}

// The columns [begin, begin + cols) of the n x n matrices, their rows from begin on, factored as
// dgetrf2 does it: the left half of the columns, then the triangular solve of the right half's
// rows in the left half (dtrsm), the product update of the rows below (dgemm), and the right
// half in turn. Each update goes through the routine the reference uses there: the two differ in
// their last bits for complex numbers and wherever zeros, infinities or NaNs meet.
template <class T, std::size_t L>
void factor_panel(std::size_t n, double* a, std::size_t ld, std::size_t begin, std::size_t cols,
                  std::size_t* pivots, bool* regular)
{
    if (cols == 1) return factor_column<T, L>(n, a, ld, begin, pivots, regular);
    // dgetrf2 splits at min(rows, columns) / 2; no panel here has fewer rows than columns.
    const std::size_t half = cols / 2, split = begin + half, right = cols - half;
    factor_panel<T, L>(n, a, ld, begin, half, pivots, regular);
    double* top_right = entry<T, L>(a, ld, begin, split);
    lower_unit_solve<T, L>(half, right, entry<T, L>(a, ld, begin, begin), ld, top_right, ld);
    subtract_product<T, L>(n - split, right, half, entry<T, L>(a, ld, split, begin), ld,
                           top_right, ld, entry<T, L>(a, ld, split, split), ld);
    factor_panel<T, L>(n, a, ld, split, right, pivots, regular);
}

// The L systems' LU factors, as lu_factor describes them; regular[s] is cleared for a system
// with a zero pivot and left as it was otherwise.
template <class T, std::size_t L>
void factor(std::size_t n, double* a, std::size_t ld, std::size_t* pivots, bool* regular)
{
    // At orders below its block size (64) the reference dgetrf hands the matrix whole to dgetrf2.
    if (n > 0) factor_panel<T, L>(n, a, ld, 0, n, pivots, regular);
}

// The L systems solved from their factors, as lu_solve describes it: the interchanges (dlaswp),
// then the two triangles (dtrsm).
template <class T, std::size_t L>
void solve(std::size_t n, std::size_t nrhs, const double* a, std::size_t ld,
           const std::size_t* pivots, double* b, std::size_t ldb)
{
    if (n == 0 || nrhs == 0) return;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t s = 0; s < L; ++s) {
            const std::size_t p = pivots[i * L + s];
            if (p == i) continue;
            for (std::size_t j = 0; j < nrhs; ++j)
                swap_entries<T, L>(entry<T, L>(b, ldb, i, j), entry<T, L>(b, ldb, p, j), s);
        }
    lower_unit_solve<T, L>(n, nrhs, a, ld, b, ldb);
    upper_solve<T, L>(n, nrhs, a, ld, b, ldb);
}

}  // namespace

template <class T>
bool lu_factor(std::size_t n, double* a, std::size_t ld, std::size_t* pivots)
{
    bool regular = true;
    factor<T, 1>(n, a, ld, pivots, &regular);
    return regular;
}

template <class T>
void lu_solve(std::size_t n, std::size_t nrhs, const double* a, std::size_t ld,
              const std::size_t* pivots, double* b, std::size_t ldb)
{
    solve<T, 1>(n, nrhs, a, ld, pivots, b, ldb);
}

template bool lu_factor<double>(std::size_t, double*, std::size_t, std::size_t*);
template bool lu_factor<Complex>(std::size_t, double*, std::size_t, std::size_t*);
template void lu_solve<double>(std::size_t, std::size_t, const double*, std::size_t,
                               const std::size_t*, double*, std::size_t);
template void lu_solve<Complex>(std::size_t, std::size_t, const double*, std::size_t,
                                const std::size_t*, double*, std::size_t);

namespace {

// Systems solved side by side by one thread: enough to fill the vector registers and to overlap
// several chains of divisions; 2 and 8 were slower than 4 (a group of order 32 takes 32 KB).
constexpr std::size_t lanes = 4;

// What solving one system of order n here costs, in elements of a streaming sweep (about 0.35 ns
// each here): measured on one thread, 0.15 us at order 4, 1.9 us at 16 and 11 us at 32, the
// arithmetic growing as n^3 / 2 and the copies and bookkeeping as 16 n^2 and more.
std::size_t system_cost(std::size_t n) { return n * n * n / 2 + 16 * n * n + 256; }

// One thread's workspace for all the groups of systems it solves: their matrices, right-hand
// sides and pivots.
struct Workspace {
    double* matrix;
    double* rhs;
    std::size_t* pivots;
};

// The workspaces of all threads in one allocation each for values and pivots, with 128 bytes
// between the threads' slices: threads writing to one cache line, or to the two lines that the
// processor fetches as a pair, would take them from each other on every system.
template <class T>
class Workspaces {
public:
    Workspaces(std::size_t parts, std::size_t n, std::size_t rhs)
        : matrix_(lanes * width<T> * n * n), rhs_(lanes * width<T> * n * rhs), pivots_(lanes * n),
          values_(parts * (matrix_ + rhs_ + gap)), indices_(parts * (pivots_ + gap))
    {
    }
    Workspace operator[](std::size_t part)
    {
        double* values = values_.data() + part * (matrix_ + rhs_ + gap);
        return {values, values + matrix_, indices_.data() + part * (pivots_ + gap)};
    }

private:
    static constexpr std::size_t gap = 128 / sizeof(double);
    static_assert(sizeof(std::size_t) <= sizeof(double));
    std::size_t matrix_, rhs_, pivots_;
    std::vector<double> values_;
    std::vector<std::size_t> indices_;
};

// Gathers count values of one system (real parts re, imaginary parts im, zero where im is null;
// a complex array's parts `from` apart, a real one dense) into lane s of the blocks at out.
template <class T>
void gather(const double* re, const double* im, std::size_t from, std::size_t count, std::size_t s,
            double* out)
{
    constexpr std::size_t step = lanes * width<T>;
    for (std::size_t k = 0; k < count; ++k) {
        out[k * step + s] = re[k * from];
        if constexpr (std::is_same_v<T, Complex>) out[k * step + lanes + s] = im ? im[k * from] : 0.0;
    }
}

// Solves systems [first, first + live) of the batch (live <= lanes) into their columns of X;
// singular[s] is set for system first + s when it is singular, its column then zero. Lanes past
// the live ones solve whatever they hold, and their results go nowhere.
template <class T>
void solve_group(const BatchSystems& batch, std::size_t first, std::size_t live,
                 const Workspace& work, char* singular)
{
    const std::size_t n = batch.n, block = n * n, columns = n * batch.rhs;
    double* a = work.matrix;
    double* b = work.rhs;
    const std::size_t a_step = batch.a.step, f_step = batch.f.step, x_step = batch.x.step;
    for (std::size_t s = 0; s < live; ++s) {
        const std::size_t i = first + s;
        gather<T>(batch.a.real + i * block * a_step,
                  batch.a.imag ? batch.a.imag + i * block * a_step : nullptr, a_step, block, s, a);
        gather<T>(batch.f.real + i * columns * f_step,
                  batch.f.imag ? batch.f.imag + i * columns * f_step : nullptr, f_step, columns, s, b);
    }
    bool regular[lanes];
    std::fill_n(regular, lanes, true);
    factor<T, lanes>(n, a, n, work.pivots, regular);
    // The substitutions treat each right-hand side on its own, as with one.
    solve<T, lanes>(n, batch.rhs, a, n, work.pivots, b, n);
    for (std::size_t s = 0; s < live; ++s) {
        singular[s] = !regular[s];
        const std::size_t at = (first + s) * columns;
        for (std::size_t k = 0; k < columns; ++k) {
            const T x = regular[s] ? get<T, lanes>(entry<T, lanes>(b, n, k, 0), s) : T{};
            if constexpr (std::is_same_v<T, Complex>) {
                batch.x.real[(at + k) * x_step] = x.re;
                batch.x.imag[(at + k) * x_step] = x.im;
            } else {
                batch.x.real[at + k] = x;
            }
        }
    }
}

template <class T>
void solve_batch(const BatchSystems& batch, Threads threads, const Report& report,
                 const InterruptPoll& poll, const SystemSink& singular_systems)
{
    const std::size_t n = batch.n, count = batch.count;
    const std::size_t groups = (count + lanes - 1) / lanes;
    // A round is some milliseconds of one thread's work for every thread of the team; the reports
    // and the poll come between rounds.
    constexpr std::size_t round_work = std::size_t{1} << 24;
    const std::size_t cost = lanes * (system_cost(n) + (batch.rhs - 1) * 2 * n * n);
    const std::size_t grain = std::max<std::size_t>(1, sweep_grain / cost);
    const std::size_t per_thread = std::max<std::size_t>(1, round_work / cost);
    Team team(split_work(std::min(groups, per_thread * threads.count), grain, threads).parts);
    const std::size_t round = std::min(groups, per_thread * team.size());

    Workspaces<T> work(team.size(), n, batch.rhs);
    std::vector<char> singular(round * lanes);
    for (std::size_t begin = 0; begin < groups; begin += round) {
        poll();
        const std::size_t end = std::min(groups, begin + round);
        const Split split = split_work(end - begin, grain, Threads{team.size()});
        team.run(split.parts, [&](std::size_t part) {
            for (std::size_t g = begin + split.begin(part); g < begin + split.end(part); ++g) {
                const std::size_t first = g * lanes;
                solve_group<T>(batch, first, std::min(lanes, count - first), work[part],
                               singular.data() + (g - begin) * lanes);
            }
        });
        const std::size_t last = std::min(count, end * lanes);
        for (std::size_t i = begin * lanes; i < last; ++i)
            if (singular[i - begin * lanes]) {
                report(checks::singular_system(std::to_string(i)));
                if (singular_systems) singular_systems(i);
            }
    }
}

}  // namespace

void small_lu_batchsolve(const BatchSystems& batch, Threads threads, const Report& report,
                         const InterruptPoll& poll, const SystemSink& singular)
{
    if (batch.n == 0 || batch.count == 0) return;
    if (batch.x.imag == nullptr)
        solve_batch<double>(batch, threads, report, poll, singular);
    else
        solve_batch<Complex>(batch, threads, report, poll, singular);
}

}  // namespace ttmex
