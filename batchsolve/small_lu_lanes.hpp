// The lane kernels of the own LU, included once for each instruction set the module chooses
// among at run time (small_lu.cpp): in a namespace of their own, where vector_doubles, the
// doubles one vector register holds, is defined. Every instruction set computes the same
// operations in the same order, so that the results have the same bits on every path. No include
// guard: each inclusion is meant to compile the kernels once more.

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
// Both tests made, with no branch between them, so that the loops across lanes stay vectors.
bool is_zero(const Complex& x) { return (x.re == 0.0) & (x.im == 0.0); }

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

// first where `which`, otherwise second: part by part for complex numbers, so that a choice
// across lanes stays a vector blend rather than a branch.
double choose(bool which, double first, double second) { return which ? first : second; }
Complex choose(bool which, const Complex& first, const Complex& second)
{
    return {which ? first.re : second.re, which ? first.im : second.im};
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
    const bool one = (r.re == 1.0) & (r.im == 0.0);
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

// Whether the row interchanges of real systems are decided for all lanes at once: none where
// no lane's pivot moves (as in diagonally dominant systems), otherwise every lane's, a lane
// whose pivot stays swapping its row with itself, which leaves it as it is. A branch per lane
// on random pivots, mispredicted one time in few, cost more than those copies. Complex systems,
// twice the values a row and more arithmetic between the swaps, branch per lane.
template <class T>
constexpr bool swap_by_group = std::is_same_v<T, double>;

// Exchanges the entries of system s in two blocks.
template <class T, std::size_t L>
void swap_entries(double* x, double* y, std::size_t s)
{
    const T t = get<T, L>(x, s);
    put<T, L>(x, s, get<T, L>(y, s));
    put<T, L>(y, s, t);
}

// Values of L lanes laid out as a block holds them, real parts apart from imaginary ones: an
// array of complex numbers would be written in 8-byte halves and read back as 16-byte vectors,
// which the processor cannot forward from its store buffer and waits for instead.
template <class T, std::size_t L>
struct LaneValues {
    double part[L * width<T>];
    T operator[](std::size_t s) const { return get<T, L>(part, s); }
    void set(std::size_t s, const T& x) { put<T, L>(part, s, x); }
};

// Where the substitutions read the factors: in lane s of the block for lane s of the right-hand
// sides, L systems side by side; at(i, k)[s] is entry (i, k) for lane s.
template <class T, std::size_t L>
struct BlockLanes {
    const double* block;
    T operator[](std::size_t s) const { return get<T, L>(block, s); }
};

template <class T, std::size_t L>
struct SameLane {
    const double* a;
    std::size_t ld;
    const std::size_t* pivots;
    BlockLanes<T, L> at(std::size_t i, std::size_t k) const { return {entry<T, L>(a, ld, i, k)}; }
    std::size_t pivot(std::size_t i, std::size_t s) const { return pivots[i * L + s]; }
};

// B := L^-1 B for the unit lower triangle of the m x m matrix a and the cols columns of b
// (dtrsm 'L', 'L', 'N', 'U'). A zero entry of B is skipped, as there, and never multiplies an
// infinity into a NaN.
template <class T, std::size_t L, class Factors>
void lower_unit_solve(std::size_t m, std::size_t cols, const Factors& a, double* b, std::size_t ldb)
{
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t k = 0; k < m; ++k) {
            LaneValues<T, L> x;
            for (std::size_t s = 0; s < L; ++s) x.set(s, get<T, L>(entry<T, L>(b, ldb, k, j), s));
            for (std::size_t i = k + 1; i < m; ++i) {
                double* c = entry<T, L>(b, ldb, i, j);
                const auto coefficient = a.at(i, k);
                for (std::size_t s = 0; s < L; ++s) {
                    const T old = get<T, L>(c, s);
                    const T updated = minus_product(old, x[s], coefficient[s]);
                    put<T, L>(c, s, choose(is_zero(x[s]), old, updated));
                }
            }
        }
}

// B := U^-1 B for the upper triangle of the m x m matrix a (dtrsm 'L', 'U', 'N', 'N'): an entry
// of B that is zero is neither divided nor used.
template <class T, std::size_t L, class Factors>
void upper_solve(std::size_t m, std::size_t cols, const Factors& a, double* b, std::size_t ldb)
{
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t k = m; k-- > 0;) {
            double* bk = entry<T, L>(b, ldb, k, j);
            bool skip[L];
            LaneValues<T, L> x;
            const auto diagonal = a.at(k, k);
            for (std::size_t s = 0; s < L; ++s) {
                const T old = get<T, L>(bk, s);
                skip[s] = is_zero(old);
                const T quotient = divide(old, diagonal[s]);
                x.set(s, choose(skip[s], old, quotient));
                put<T, L>(bk, s, x[s]);
            }
            for (std::size_t i = 0; i < k; ++i) {
                double* c = entry<T, L>(b, ldb, i, j);
                const auto coefficient = a.at(i, k);
                for (std::size_t s = 0; s < L; ++s) {
                    const T old = get<T, L>(c, s);
                    const T updated = minus_product(old, x[s], coefficient[s]);
                    put<T, L>(c, s, choose(skip[s], old, updated));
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
            LaneValues<T, L> x;
            for (std::size_t s = 0; s < L; ++s)
                x.set(s, multiply(alpha, get<T, L>(entry<T, L>(b, ldb, l, j), s)));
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
        if constexpr (swap_by_group<T>) {
            safe[s] = !zero && reciprocal_is_safe(get<T, L>(entry<T, L>(a, ld, p, k), s));
        } else {
            if (!zero && p != k)
                for (std::size_t j = 0; j < n; ++j)
                    swap_entries<T, L>(entry<T, L>(a, ld, k, j), entry<T, L>(a, ld, p, j), s);
            safe[s] = !zero && reciprocal_is_safe(get<T, L>(diagonal, s));
        }
        all_safe = all_safe && safe[s];
    }
    if constexpr (swap_by_group<T>) {
        // A zero pivot is row k's own (nothing is larger than zero): the swap leaves it.
        bool moved = false;  // some lane's pivot is not in row k
        for (std::size_t s = 0; s < L; ++s) moved |= at[s] != k;
        if (moved)
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t s = 0; s < L; ++s)
                    swap_entries<T, L>(entry<T, L>(a, ld, k, j), entry<T, L>(a, ld, at[s], j), s);
    }
    if (all_safe) {
        LaneValues<T, L> r;
        for (std::size_t s = 0; s < L; ++s) r.set(s, divide(T{1.0}, get<T, L>(diagonal, s)));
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
    lower_unit_solve<T, L>(half, right, SameLane<T, L>{entry<T, L>(a, ld, begin, begin), ld, nullptr},
                           top_right, ld);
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

// The L lanes of right-hand sides solved from their factors, as lu_solve describes it: the
// interchanges (dlaswp), then the two triangles (dtrsm). The operations on one right-hand side
// do not depend on the others, nor on how many there are.
template <class T, std::size_t L, class Factors>
void solve(std::size_t n, std::size_t nrhs, const Factors& a, double* b, std::size_t ldb)
{
    if (n == 0 || nrhs == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (swap_by_group<T>) {
            bool moved = false;  // some lane's pivot is not row i
            for (std::size_t s = 0; s < L; ++s) moved |= a.pivot(i, s) != i;
            if (moved)
                for (std::size_t j = 0; j < nrhs; ++j)
                    for (std::size_t s = 0; s < L; ++s)
                        swap_entries<T, L>(entry<T, L>(b, ldb, i, j),
                                           entry<T, L>(b, ldb, a.pivot(i, s), j), s);
            continue;
        }
        for (std::size_t s = 0; s < L; ++s) {
            const std::size_t p = a.pivot(i, s);
            if (p == i) continue;
            for (std::size_t j = 0; j < nrhs; ++j)
                swap_entries<T, L>(entry<T, L>(b, ldb, i, j), entry<T, L>(b, ldb, p, j), s);
        }
    }
    lower_unit_solve<T, L>(n, nrhs, a, b, ldb);
    upper_solve<T, L>(n, nrhs, a, b, ldb);
}


// Where the substitutions of one system's right-hand sides read its factors: entry (i, k) at
// a[i * row_step + k * column_step], the imaginary part of a complex one `imag` further on.
// The factors of one lane of a group, or a column-major matrix with interleaved parts, as the
// linked LAPACK leaves it.
struct FactorView {
    const double* a;
    std::size_t row_step, column_step, imag;
    double re(std::size_t i, std::size_t k) const { return a[i * row_step + k * column_step]; }
    double im(std::size_t i, std::size_t k) const { return a[i * row_step + k * column_step + imag]; }
};

// Many right-hand sides of one system solved a panel at a time: V vectors of columns side by side
// in each row of the panel (V real parts, then V imaginary parts for complex numbers), every entry
// of the factors read once for all of them. Each column takes the operations lower_unit_solve and
// upper_solve give it alone, its zeros skipped lane by lane; a panel of order 32 stays in the
// first-level cache, a larger one in the second.
using Vector = double __attribute__((vector_size(vector_doubles * sizeof(double))));

// Loads and stores of a vector at any address of doubles.
[[gnu::always_inline]] inline Vector load(const double* p)
{
    Vector v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(double* p, const Vector& v) { __builtin_memcpy(p, &v, sizeof v); }

// The vectors a row of the widest panel holds: as many real columns as four vectors, or complex
// ones as two, so that a row's values, the updates' operands and their masks fit the registers.
template <class T>
constexpr std::size_t panel_vectors = std::is_same_v<T, Complex> ? 2 : 4;

// The doubles a row of a panel of V vectors takes.
template <class T, std::size_t V>
constexpr std::size_t panel_row = V * vector_doubles * width<T>;

// The doubles a panel of order n takes, whatever its width: its rows of values, then for each
// row and vector where the upper triangle found zeros (their masks), then for each row whether
// any of its vectors [g, g + U) did (flags[row * V + g]), so that the updates of rows without
// zeros, nearly all, go without a blend.
template <class T>
constexpr std::size_t panel_doubles(std::size_t n)
{
    constexpr std::size_t V = panel_vectors<T>;
    return n * (panel_row<T, V> + V * vector_doubles + V);
}

// visit(i, c) for the n x count entries of a panel: along the caller's rows where `along_rows`
// (they hold the columns side by side), down its columns otherwise.
template <class Visit>
void each_entry(bool along_rows, std::size_t n, std::size_t count, const Visit& visit)
{
    if (along_rows) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < count; ++c) visit(i, c);
    } else {
        for (std::size_t c = 0; c < count; ++c)
            for (std::size_t i = 0; i < n; ++i) visit(i, c);
    }
}

// Rows (i, i < n) of the panel taken from the right-hand sides' rows rows[i] (the interchanges
// applied on the way), columns [first, first + count) of f; the columns past count are zeros,
// which the substitutions skip.
template <class T, std::size_t V>
void gather_panel(const Elements& f, std::size_t n, const std::size_t* rows, std::size_t first,
                  std::size_t count, double* panel)
{
    constexpr std::size_t R = panel_row<T, V>, W = V * vector_doubles;
    std::fill_n(panel, n * R, 0.0);
    const auto value = [&](std::size_t i, std::size_t c) {
        const std::size_t at = (rows[i] * f.row_step + (first + c) * f.column_step) * f.step;
        double* to = panel + i * R + c;
        to[0] = f.real[at];
        if constexpr (std::is_same_v<T, Complex>) to[W] = f.imag ? f.imag[at] : 0.0;
    };
    each_entry(f.column_step == 1, n, count, value);
}

// Columns [first, first + count) of the panel to x, or zeros where `zero`.
template <class T, std::size_t V>
void scatter_panel(const double* panel, std::size_t n, std::size_t first, std::size_t count, bool zero,
                   const ElementsOut& x)
{
    constexpr std::size_t R = panel_row<T, V>, W = V * vector_doubles;
    const auto value = [&](std::size_t i, std::size_t c) {
        const std::size_t at = (i * x.row_step + (first + c) * x.column_step) * x.step;
        const double* from = panel + i * R + c;
        x.real[at] = zero ? 0.0 : from[0];
        if constexpr (std::is_same_v<T, Complex>) x.imag[at] = zero ? 0.0 : from[W];
    };
    each_entry(x.column_step == 1, n, count, value);
}

// U vectors of a panel's columns in one row, real parts and, for complex numbers, imaginary
// ones; and where they are zero. The helpers that take or give vectors are always inlined: in
// the build with the sanitizers GCC 12 made calls of them, and a mask came out wrong in one lane.
template <class T, std::size_t U>
struct Lanes {
    Vector re[U], im[U];
};

using Zero = decltype(Vector{} == Vector{});
template <std::size_t U>
struct Zeros {
    Zero at[U];
};

// Vectors [g, g + U) of a row of a panel of V vectors.
template <class T, std::size_t V, std::size_t U>
[[gnu::always_inline]] inline Lanes<T, U> load_lanes(const double* row, std::size_t g)
{
    Lanes<T, U> out;
    for (std::size_t u = 0; u < U; ++u) {
        out.re[u] = load(row + (g + u) * vector_doubles);
        if constexpr (std::is_same_v<T, Complex>) out.im[u] = load(row + (V + g + u) * vector_doubles);
    }
    return out;
}

template <class T, std::size_t V, std::size_t U>
[[gnu::always_inline]] inline void store_lanes(double* row, std::size_t g, const Lanes<T, U>& values)
{
    for (std::size_t u = 0; u < U; ++u) {
        store(row + (g + u) * vector_doubles, values.re[u]);
        if constexpr (std::is_same_v<T, Complex>) store(row + (V + g + u) * vector_doubles, values.im[u]);
    }
}

template <class T, std::size_t U>
[[gnu::always_inline]] inline Zeros<U> zeros_of(const Lanes<T, U>& x)
{
    Zeros<U> out;
    for (std::size_t u = 0; u < U; ++u) {
        out.at[u] = x.re[u] == Vector{};
        if constexpr (std::is_same_v<T, Complex>) out.at[u] = out.at[u] & (x.im[u] == Vector{});
    }
    return out;
}

// b := b - x a where `keep` is clear (minus_product), for the entry a of the factors.
template <class T, std::size_t U>
[[gnu::always_inline]] inline void subtract(Lanes<T, U>& b, const Lanes<T, U>& x, const Zeros<U>& keep, double a_re,
                                            double a_im)
{
    for (std::size_t u = 0; u < U; ++u) {
        if constexpr (std::is_same_v<T, Complex>) {
            const Vector p_re = x.re[u] * a_re - x.im[u] * a_im;
            const Vector p_im = x.re[u] * a_im + x.im[u] * a_re;
            const Vector new_re = b.re[u] - p_re, new_im = b.im[u] - p_im;
            b.re[u] = keep.at[u] ? b.re[u] : new_re;
            b.im[u] = keep.at[u] ? b.im[u] : new_im;
        } else {
            const Vector updated = b.re[u] - x.re[u] * a_re;
            b.re[u] = keep.at[u] ? b.re[u] : updated;
        }
    }
}

// b := b - x a for every lane.
template <class T, std::size_t U>
[[gnu::always_inline]] inline void subtract_all(Lanes<T, U>& b, const Lanes<T, U>& x, double a_re, double a_im)
{
    for (std::size_t u = 0; u < U; ++u) {
        if constexpr (std::is_same_v<T, Complex>) {
            const Vector p_re = x.re[u] * a_re - x.im[u] * a_im;
            const Vector p_im = x.re[u] * a_im + x.im[u] * a_re;
            b.re[u] = b.re[u] - p_re;
            b.im[u] = b.im[u] - p_im;
        } else {
            b.re[u] = b.re[u] - x.re[u] * a_re;
        }
    }
}

// Whether any lane is zero.
template <std::size_t U>
[[gnu::always_inline]] inline bool any(const Zeros<U>& zero)
{
    Zero all = zero.at[0];
    for (std::size_t u = 1; u < U; ++u) all |= zero.at[u];
    bool out = false;
    for (std::size_t l = 0; l < vector_doubles; ++l) out |= all[l] != 0;
    return out;
}

// Whether the updates of rows without zeros go without a blend, flagged row by row: complex ones
// gain from it; real ones, measured at orders 32 and 100, lose, and blend every update.
template <class T>
constexpr bool flagged = std::is_same_v<T, Complex>;

// Every row's masks and flags of a panel of V vectors and order n (panel_doubles).
template <class T, std::size_t V, std::size_t U>
struct Skips {
    double* masks;
    double* flags;
    [[gnu::always_inline]] bool some(std::size_t k, std::size_t g) const { return flags[k * V + g] != 0.0; }
    [[gnu::always_inline]] Zeros<U> mask(std::size_t k, std::size_t g) const
    {
        Zeros<U> out;
        for (std::size_t u = 0; u < U; ++u) out.at[u] = reinterpret_cast<Zero>(load(masks + (k * V + g + u) * vector_doubles));
        return out;
    }
    // Row k's zeros in vectors [g, g + U); `kept` for the upper triangle, whose updates need
    // the masks again.
    [[gnu::always_inline]] void set(std::size_t k, std::size_t g, const Zeros<U>& zero, bool kept)
    {
        if (flagged<T>) flags[k * V + g] = any(zero) ? 1.0 : 0.0;
        for (std::size_t u = 0; kept && u < U; ++u)
            store(masks + (k * V + g + u) * vector_doubles, reinterpret_cast<Vector>(zero.at[u]));
    }
};

// b := b / d, the diagonal entry d, where b is not zero (upper_solve); gives where it is.
template <class T, std::size_t U>
[[gnu::always_inline]] inline Zeros<U> divide_lanes(Lanes<T, U>& b, double d_re, double d_im)
{
    const Zeros<U> zero = zeros_of(b);
    if constexpr (std::is_same_v<T, Complex>) {
        // divide() with the same divisor for every lane: its branch taken once.
        const bool by_imag = std::fabs(d_re) < std::fabs(d_im);
        const double smaller = by_imag ? d_re : d_im, larger = by_imag ? d_im : d_re;
        const double ratio = smaller / larger;
        const double divisor = smaller * ratio + larger;
        for (std::size_t u = 0; u < U; ++u) {
            const Vector first = by_imag ? b.re[u] : b.im[u], second = by_imag ? b.im[u] : b.re[u];
            const Vector q_re = (first * ratio + second) / divisor;
            const Vector q_im = (by_imag ? second * ratio - first : first - second * ratio) / divisor;
            b.re[u] = zero.at[u] ? b.re[u] : q_re;
            b.im[u] = zero.at[u] ? b.im[u] : q_im;
        }
    } else {
        for (std::size_t u = 0; u < U; ++u) {
            const Vector quotient = b.re[u] / d_re;
            b.re[u] = zero.at[u] ? b.re[u] : quotient;
        }
    }
    return zero;
}

// Rows [i0, i0 + R) of vectors [g, g + U) of the panel through L, held in registers while every
// row above them, solved already, is subtracted in turn: each row takes the updates of
// lower_unit_solve in its order, column k after column k - 1.
template <class T, std::size_t V, std::size_t U, std::size_t R>
void lower_rows(const FactorView& f, double* panel, Skips<T, V, U>& skips, std::size_t g, std::size_t i0)
{
    constexpr std::size_t row = panel_row<T, V>;
    constexpr bool complex = std::is_same_v<T, Complex>;
    Lanes<T, U> b[R];
    for (std::size_t r = 0; r < R; ++r) b[r] = load_lanes<T, V, U>(panel + (i0 + r) * row, g);
    for (std::size_t k = 0; k < i0; ++k) {
        const Lanes<T, U> x = load_lanes<T, V, U>(panel + k * row, g);
        if (!flagged<T> || skips.some(k, g)) {
            const Zeros<U> zero = zeros_of(x);
            for (std::size_t r = 0; r < R; ++r)
                subtract(b[r], x, zero, f.re(i0 + r, k), complex ? f.im(i0 + r, k) : 0.0);
        } else {
            for (std::size_t r = 0; r < R; ++r) subtract_all(b[r], x, f.re(i0 + r, k), complex ? f.im(i0 + r, k) : 0.0);
        }
    }
    for (std::size_t q = 0; q < R; ++q) {
        const Zeros<U> zero = zeros_of(b[q]);
        if constexpr (flagged<T>) skips.set(i0 + q, g, zero, false);
        for (std::size_t r = q + 1; r < R; ++r)
            subtract(b[r], b[q], zero, f.re(i0 + r, i0 + q), complex ? f.im(i0 + r, i0 + q) : 0.0);
    }
    for (std::size_t r = 0; r < R; ++r) store_lanes<T, V, U>(panel + (i0 + r) * row, g, b[r]);
}

// The same through U, for rows [i0, i0 + R) below which every row is solved: each row takes the
// updates of upper_solve in its order, from the last column up, then its division.
template <class T, std::size_t V, std::size_t U, std::size_t R>
void upper_rows(std::size_t n, const FactorView& f, double* panel, Skips<T, V, U>& skips, std::size_t g,
                std::size_t i0)
{
    constexpr std::size_t row = panel_row<T, V>;
    constexpr bool complex = std::is_same_v<T, Complex>;
    Lanes<T, U> b[R];
    for (std::size_t r = 0; r < R; ++r) b[r] = load_lanes<T, V, U>(panel + (i0 + r) * row, g);
    for (std::size_t k = n; k-- > i0 + R;) {
        const Lanes<T, U> x = load_lanes<T, V, U>(panel + k * row, g);
        // The zeros row k had before its division: a quotient may be zero where they were not.
        if (!flagged<T> || skips.some(k, g)) {
            const Zeros<U> zero = skips.mask(k, g);
            for (std::size_t r = 0; r < R; ++r)
                subtract(b[r], x, zero, f.re(i0 + r, k), complex ? f.im(i0 + r, k) : 0.0);
        } else {
            for (std::size_t r = 0; r < R; ++r) subtract_all(b[r], x, f.re(i0 + r, k), complex ? f.im(i0 + r, k) : 0.0);
        }
    }
    for (std::size_t q = R; q-- > 0;) {
        const std::size_t k = i0 + q;
        const Zeros<U> zero = divide_lanes(b[q], f.re(k, k), complex ? f.im(k, k) : 0.0);
        skips.set(k, g, zero, true);
        for (std::size_t r = 0; r < q; ++r)
            subtract(b[r], b[q], zero, f.re(i0 + r, k), complex ? f.im(i0 + r, k) : 0.0);
    }
    for (std::size_t r = 0; r < R; ++r) store_lanes<T, V, U>(panel + (i0 + r) * row, g, b[r]);
}

// The panel's columns through L, then U (lower_unit_solve, upper_solve), U vectors of them at a
// time in blocks of rows that stay in registers, so that a row is loaded and stored once for
// each block above (or below) it rather than once for each row.
template <class T, std::size_t V>
void panel_solve(std::size_t n, const FactorView& f, double* panel)
{
    // Measured at orders 32 and 100: real columns in pairs of vectors, four rows at a time; complex
    // ones, twice the registers a value, all of a panel's vectors one row at a time.
    constexpr bool complex = std::is_same_v<T, Complex>;
    constexpr std::size_t U = complex ? V : V % 2 != 0 ? 1 : 2, R = complex ? 1 : 4;
    double* masks = panel + n * panel_row<T, V>;
    Skips<T, V, U> skips{masks, masks + n * V * vector_doubles};
    for (std::size_t g = 0; g < V; g += U) {
        std::size_t i0 = 0;
        for (; i0 + R <= n; i0 += R) lower_rows<T, V, U, R>(f, panel, skips, g, i0);
        for (; i0 < n; ++i0) lower_rows<T, V, U, 1>(f, panel, skips, g, i0);
        i0 = n;
        for (; i0 >= R; i0 -= R) upper_rows<T, V, U, R>(n, f, panel, skips, g, i0 - R);
        for (; i0 > 0; --i0) upper_rows<T, V, U, 1>(n, f, panel, skips, g, i0 - 1);
    }
}

// Columns [first, first + count) of one system, count at most V vectors of them, in a panel of
// as few vectors as hold them.
template <class T, std::size_t V>
void solve_panel(std::size_t n, const FactorView& factors, const std::size_t* rows, bool regular,
                 const Elements& f, const ElementsOut& x, std::size_t first, std::size_t count,
                 double* panel)
{
    if constexpr (V > 1)
        if (count <= (V - 1) * vector_doubles)
            return solve_panel<T, V - 1>(n, factors, rows, regular, f, x, first, count, panel);
    if (regular) {
        gather_panel<T, V>(f, n, rows, first, count, panel);
        panel_solve<T, V>(n, factors, panel);
    }
    scatter_panel<T, V>(panel, n, first, count, !regular, x);
}

// The rhs right-hand sides of one system of order n, columns of f, into those of x, from its
// factors and the rows the interchanges bring to each row (rows[i] to row i); zeros where the
// system is not regular. panel holds panel_doubles(n).
template <class T>
void solve_columns(std::size_t n, std::size_t rhs, const FactorView& factors, const std::size_t* rows,
                   bool regular, const Elements& f, const ElementsOut& x, double* panel)
{
    constexpr std::size_t V = panel_vectors<T>, W = V * vector_doubles;
    for (std::size_t j = 0; j < rhs; j += W)
        solve_panel<T, V>(n, factors, rows, regular, f, x, j, std::min(W, rhs - j), panel);
}

// The rows the interchanges bring to each row, from pivots[i * stride] (the row swapped with row
// i, counted from `base`), as dlaswp applies them one after another.
template <class Pivot>
void rows_of(std::size_t n, const Pivot* pivots, std::size_t stride, std::size_t base, std::size_t* rows)
{
    for (std::size_t i = 0; i < n; ++i) rows[i] = i;
    for (std::size_t i = 0; i < n; ++i) std::swap(rows[i], rows[static_cast<std::size_t>(pivots[i * stride]) - base]);
}

// One right-hand side alone, as lower_unit_solve and upper_solve take it, its rows side by side
// in the vectors: re and im hold its n real and imaginary parts, a the column-major factors
// (leading dimension ld, complex entries as (real, imaginary) pairs). A zero entry skips its
// whole column of the factors, as in the reference.
template <class T>
void column_solve(std::size_t n, const double* a, std::size_t ld, double* re, double* im)
{
    constexpr bool complex = std::is_same_v<T, Complex>;
    constexpr std::size_t w = width<T>;
    for (std::size_t k = 0; k < n; ++k) {
        const double x_re = re[k], x_im = complex ? im[k] : 0.0;
        if (x_re == 0.0 && x_im == 0.0) continue;
        const double* column = a + k * ld * w;
        for (std::size_t i = k + 1; i < n; ++i) {
            if constexpr (complex) {
                const double a_re = column[2 * i], a_im = column[2 * i + 1];
                const double p_re = x_re * a_re - x_im * a_im, p_im = x_re * a_im + x_im * a_re;
                re[i] = re[i] - p_re;
                im[i] = im[i] - p_im;
            } else {
                re[i] = re[i] - x_re * column[i];
            }
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        const double* column = a + k * ld * w;
        if constexpr (complex) {
            if (re[k] == 0.0 && im[k] == 0.0) continue;
            const Complex x = divide(Complex{re[k], im[k]}, Complex{column[2 * k], column[2 * k + 1]});
            re[k] = x.re;
            im[k] = x.im;
            for (std::size_t i = 0; i < k; ++i) {
                const double a_re = column[2 * i], a_im = column[2 * i + 1];
                const double p_re = x.re * a_re - x.im * a_im, p_im = x.re * a_im + x.im * a_re;
                re[i] = re[i] - p_re;
                im[i] = im[i] - p_im;
            }
        } else {
            if (re[k] == 0.0) continue;
            const double x = re[k] / column[k];
            re[k] = x;
            for (std::size_t i = 0; i < k; ++i) re[i] = re[i] - x * column[i];
        }
    }
}

// solve_factored (small_lu.hpp) on this instruction set.
template <class T>
void solve_factored(const BatchSystems& batch, std::size_t system, const double* factors, std::size_t ld,
                    const blas::blas_int* pivots, bool regular, SubstitutionWork& work)
{
    const std::size_t n = batch.n, rhs = batch.rhs, columns = n * rhs;
    const Layout layout = layout_of(batch);
    const Elements f = layout.f.at(system * columns);
    const ElementsOut x = layout.x.at(system * columns);
    work.rows.resize(n);
    rows_of(n, pivots, 1, 1, work.rows.data());
    // Fewer columns than a vector holds: each alone, its rows in the vectors.
    if (rhs < vector_doubles) {
        work.values.resize(2 * n);
        double* re = work.values.data();
        double* im = re + n;
        for (std::size_t j = 0; j < rhs; ++j) {
            const Elements from = f.column(j);
            for (std::size_t i = 0; regular && i < n; ++i) {
                const std::size_t at = work.rows[i] * from.row_step * from.step;
                re[i] = from.real[at];
                im[i] = from.imag ? from.imag[at] : 0.0;
            }
            if (regular) column_solve<T>(n, factors, ld, re, im);
            const ElementsOut to = x.column(j);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = i * to.row_step * to.step;
                to.real[at] = regular ? re[i] : 0.0;
                if (to.imag) to.imag[at] = regular ? im[i] : 0.0;
            }
        }
        return;
    }
    work.values.resize(panel_doubles<T>(n));
    const FactorView view{factors, width<T>, ld * width<T>, 1};
    solve_columns<T>(n, rhs, view, work.rows.data(), regular, f, x, work.values.data());
}

// A vector of type Q loaded from, or stored at, any address of doubles: templates, compiled only
// where the instruction set holds Q in one register.
template <class Q>
[[gnu::always_inline]] inline Q moved(const double* p)
{
    Q q;
    __builtin_memcpy(&q, p, sizeof q);
    return q;
}

template <class Q>
[[gnu::always_inline]] inline void place(double* p, const Q& q)
{
    __builtin_memcpy(p, &q, sizeof q);
}

// gather_matrix (small_lu.hpp) on this instruction set. A row-major block is transposed in
// squares of four doubles (two rows of two complex numbers) where the vectors hold four, which
// moves it several times as fast as one element at a time.
// (A template, so that the vectors' code is compiled only where they hold four doubles.)
template <std::size_t D = vector_doubles>
void gather_matrix(const BatchSystems& batch, std::size_t system, double* out)
{
    const std::size_t n = batch.n, block = n * n;
    const Doubles a = batch.a;
    const bool complex = batch.x.imag != nullptr, rows = batch.a_rows;
    const double* real = a.real + system * block * a.step;
    const bool together = a.imag != nullptr && a.step == 2 && a.imag == a.real + 1;  // interleaved parts
    if (!rows && (complex ? together : a.imag == nullptr && a.step == 1))
        return static_cast<void>(std::copy_n(real, (complex ? 2 : 1) * block, out));
    std::size_t done = 0;  // rows and columns [0, done) moved in squares
    if constexpr (D >= 4) {
        using Quad = double __attribute__((vector_size(4 * sizeof(double))));
        if (rows && !complex && a.imag == nullptr && a.step == 1) {
            done = n / 4 * 4;
            for (std::size_t i = 0; i < done; i += 4)
                for (std::size_t j = 0; j < done; j += 4) {
                    const double* in = real + i * n + j;
                    const Quad r0 = moved<Quad>(in), r1 = moved<Quad>(in + n);
                    const Quad r2 = moved<Quad>(in + 2 * n), r3 = moved<Quad>(in + 3 * n);
                    const Quad e0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
                    const Quad o0 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
                    const Quad e1 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
                    const Quad o1 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
                    double* to = out + i + j * n;
                    place(to, __builtin_shufflevector(e0, e1, 0, 1, 4, 5));
                    place(to + n, __builtin_shufflevector(o0, o1, 0, 1, 4, 5));
                    place(to + 2 * n, __builtin_shufflevector(e0, e1, 2, 3, 6, 7));
                    place(to + 3 * n, __builtin_shufflevector(o0, o1, 2, 3, 6, 7));
                }
        } else if (rows && complex && together) {
            done = n / 2 * 2;
            for (std::size_t i = 0; i < done; i += 2)
                for (std::size_t j = 0; j < done; j += 2) {
                    const double* in = real + 2 * (i * n + j);
                    const Quad r0 = moved<Quad>(in), r1 = moved<Quad>(in + 2 * n);
                    double* to = out + 2 * (i + j * n);
                    place(to, __builtin_shufflevector(r0, r1, 0, 1, 4, 5));
                    place(to + 2 * n, __builtin_shufflevector(r0, r1, 2, 3, 6, 7));
                }
        }
    }
    const std::size_t row = rows ? n : 1, column = rows ? 1 : n;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j < done ? done : 0; i < n; ++i) {
            const std::size_t at = (i * row + j * column) * a.step, to = i + j * n;
            if (!complex) {
                out[to] = real[at];
                continue;
            }
            out[2 * to] = real[at];
            out[2 * to + 1] = a.imag != nullptr ? a.imag[system * block * a.step + at] : 0.0;
        }
}

// Systems solved side by side by one thread, L of them in a group: enough to fill the vector
// registers and to overlap several chains of divisions, while a group of order 32 stays within
// the 32 KB of the first-level cache (four real systems, or as many complex ones as one vector
// holds doubles).
template <class T>
constexpr std::size_t group_lanes = std::is_same_v<T, Complex> ? vector_doubles : 4;

// From this many right-hand sides on, a system's are solved in panels of their own
// (solve_columns) rather than in the lanes of its group's systems.
template <class T>
constexpr std::size_t column_lanes = group_lanes<T>;

// Gathers the rows x cols values of one system from the caller's layout (element (i, j) at
// index i * row_step + j * column_step of from) into lane s of the blocks at out, column-major.
template <class T, std::size_t L>
void gather(const Elements& from, std::size_t rows, std::size_t cols, std::size_t s, double* out)
{
    constexpr std::size_t step = L * width<T>;
    // Real values of one column, or of column-major columns, follow each other: one index, as
    // the blocks take them, where the two-level loop with its strides costs more than the copy
    // itself (complex values, whose arithmetic outweighs their copies, gain nothing from it).
    if (!std::is_same_v<T, Complex> && from.row_step == 1 &&
        (cols == 1 || from.column_step == rows)) {
        for (std::size_t k = 0; k < rows * cols; ++k) out[k * step + s] = from.real[k * from.step];
        return;
    }
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = i + j * rows, at = (i * from.row_step + j * from.column_step) * from.step;
            out[k * step + s] = from.real[at];
            if constexpr (std::is_same_v<T, Complex>)
                out[k * step + L + s] = from.imag ? from.imag[at] : 0.0;
        }
}

// The reverse: lane s of the blocks at in to the caller's layout, or zeros where `zero`.
template <class T, std::size_t L>
void scatter(const double* in, std::size_t rows, std::size_t cols, std::size_t s, bool zero,
             const ElementsOut& to)
{
    if (!std::is_same_v<T, Complex> && to.row_step == 1 &&
        (cols == 1 || to.column_step == rows)) {
        for (std::size_t k = 0; k < rows * cols; ++k) to.real[k * to.step] = zero ? 0.0 : in[k * L + s];
        return;
    }
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) {
            const T x = zero ? T{} : get<T, L>(entry<T, L>(in, rows, i, j), s);
            const std::size_t at = (i * to.row_step + j * to.column_step) * to.step;
            if constexpr (std::is_same_v<T, Complex>) {
                to.real[at] = x.re;
                to.imag[at] = x.im;
            } else {
                to.real[at] = x;
            }
        }
}

// The values a group needs in its workspace: the matrices and pivots of group_lanes systems,
// and right-hand sides for all the lanes at once or, where a system has many, a panel of them
// (solve_group).
template <class T>
Sizes workspace_sizes(std::size_t n, std::size_t rhs)
{
    constexpr std::size_t L = group_lanes<T>, C = column_lanes<T>;
    // Where a system has many, a panel of them, and the rows of one system after the interchanges.
    if (rhs >= C) return {L * width<T> * n * n, panel_doubles<T>(n), L * n + n};
    return {L * width<T> * n * n, L * rhs * n * width<T>, L * n};
}

// Solves systems [first, first + live) of the batch (live <= group_lanes) into their columns of
// X; singular[s] is set for system first + s when it is singular, its columns then zero. Lanes
// past the live ones solve whatever they hold, and their results go nowhere.
template <class T>
void solve_group(const BatchSystems& batch, std::size_t first, std::size_t live,
                 const Workspace& work, char* singular)
{
    constexpr std::size_t L = group_lanes<T>, C = column_lanes<T>;
    const std::size_t n = batch.n, rhs = batch.rhs, block = n * n, columns = n * rhs;
    double* a = work.matrix;
    double* b = work.rhs;
    const Layout layout = layout_of(batch);
    for (std::size_t s = 0; s < live; ++s)
        gather<T, L>(layout.a.at((first + s) * block), n, n, s, a);
    bool regular[L];
    std::fill_n(regular, L, true);
    factor<T, L>(n, a, n, work.pivots, regular);
    // A group of systems with many right-hand sides solves them in panels, system by system; any
    // other takes each lane's right-hand sides at once.
    if (rhs < C) {
        for (std::size_t s = 0; s < live; ++s)
            gather<T, L>(layout.f.at((first + s) * columns), n, rhs, s, b);
        solve<T, L>(n, rhs, SameLane<T, L>{a, n, work.pivots}, b, n);
        for (std::size_t s = 0; s < live; ++s) {
            singular[s] = !regular[s];
            scatter<T, L>(b, n, rhs, s, !regular[s], layout.x.at((first + s) * columns));
        }
        return;
    }
    // Many right-hand sides: one system at a time, in panels of them side by side.
    const std::size_t stride = L * width<T>;
    std::size_t* rows = work.pivots + L * n;
    for (std::size_t s = 0; s < live; ++s) {
        singular[s] = !regular[s];
        rows_of(n, work.pivots + s, L, 0, rows);
        const FactorView factors{a + s, stride, n * stride, L};
        solve_columns<T>(n, rhs, factors, rows, regular[s], layout.f.at((first + s) * columns),
                         layout.x.at((first + s) * columns), b);
    }
}
