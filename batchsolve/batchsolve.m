% BATCHSOLVE  Solve a batch of dense square linear systems in one call.
%
%   X = batchsolve(A, F)
%   X = batchsolve(A, F, 'lu')
%
%   Solves the K systems A_i * x_i = f_i of one order n, handing each one, in order, to the
%   host's own mldivide, and returns the solutions side by side.
%
%   A holds the K coefficient matrices one after another: an n x (n*K) array [A1, A2, ..., AK]
%   or an n x n x K array (any full double array of n rows whose first n*n*K values are the
%   blocks). F is the n x K array [f1, f2, ..., fK] of right-hand sides. Either may be complex.
%
%   X is n x K: column i solves system i. X is complex when A or F is complex; a real input
%   then counts as having imaginary part zero. Arguments after the second are ignored, but for
%   the text 'lu' as the third.
%
%   A system whose mldivide fails is reported as one line,
%     mldivide returned with error STATUS on system I
%   with I counted from 0 and STATUS 1 when mldivide raised an error, -1 when it returned
%   something other than a double array of at least n values; its column of X stays zero and
%   the other systems are solved as usual. mldivide's own warnings (a singular matrix) are
%   printed as it gives them.
%
%   With 'lu' (exactly that text) the module solves the systems itself, by LU with partial
%   pivoting (LAPACK's dgetrf/dgetrs, zgetrf/zgetrs for complex data), on all cores
%   (OMP_NUM_THREADS sets how many), without calling the host per system: far faster for many
%   small systems. Unlike mldivide it does not look at the matrix type (triangular, symmetric
%   positive definite, ...), prints none of mldivide's warnings (a nearly singular matrix) and
%   ignores a function shadowing mldivide. A system with an exactly zero pivot is reported as
%     LU found system I singular
%   with I counted from 0, and its column of X is zero.
%
%   Refused with one printed line and no output: fewer than two arguments (a usage line), A or
%   F not a full (non-sparse) double array, F without n rows, A holding fewer than n*n*K values,
%   and batches larger than the host's array sizes.
%
%   Example:
%     n = 3; K = 4;
%     A = randn(n, n, K) + 3 * repmat(eye(n), [1 1 K]);
%     F = randn(n, K);
%     X = batchsolve(A, F);
%     norm(A(:, :, 2) * X(:, 2) - F(:, 2))   % about eps
%
%   See also MLDIVIDE.
