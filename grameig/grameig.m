% GRAMEIG  Low-rank eigen-decomposition of the Gram matrix A'*A.
%
%   U = grameig(A, r)
%   [U, lambda] = grameig(A, r)
%
%   Approximates G = A'*A of the real m x n matrix A by at most r columns, built by diagonally
%   pivoted Cholesky of G: at every step the column with the largest residual diagonal entry is
%   added (the first of equal ones), the basis is re-orthogonalised and re-diagonalised, so that
%   G ~ U*diag(lambda)*U'. G itself is never formed.
%
%   Inputs:
%     A       real full double matrix (m x n); an array with more dimensions is taken as its
%             first unfolding, size(A, 1) x (numel(A) / size(A, 1))
%     r       largest number of columns, a real double; its first element is rounded to the
%             nearest integer (halves away from zero); more than n is taken as n, zero or less
%             yields no columns. Inputs after the second are ignored.
%
%   Outputs (only those asked for are made):
%     U       n x k matrix with orthonormal columns, k <= min(r, n), fewer at the rank of G
%     lambda  k x 1 eigenvalues in ascending order; column j of U belongs to lambda(j)
%
%   The process ends early at the numerical rank of G: when a residual pivot entry is exactly
%   zero, or no greater than n*eps*max(diag(G)), the rounding level of G. Past that point the
%   residual is rounding noise, and a column built from it would make the error grow without
%   bound, so asking for more columns than G's rank is never worse than asking for the rank: for
%   randn(200, 3) * randn(3, 100) any r >= 3 gives 3 columns and the error of rounding. (Before
%   0.3.0 only an exactly zero pivot ended it, and r past the rank gave wrong, even negative,
%   eigenvalues.) With r >= n the decomposition is that of G itself, up to rounding. NaN or Inf
%   entries of A are not refused; the results are then not finite, or have no column.
%
%   When it approximates the leading eigenpairs: when the spectrum of G decays, the use it is made
%   for. For a 3000 x 1500 A with singular values 0.9^k the largest eigenvalue comes out to 5e-3
%   relative with r = 20 and 3e-6 with r = 50, while the last of the r eigenvalues are rough
%   (20-50% off): ask for more columns than you need; past the rank of G no more come back. On a flat spectrum it does not find them:
%   on randn(3000, 1500) its largest eigenvalue is 5162 against 8696; use eigs(A'*A, r) there.
%   The Gram columns run on several threads (OMP_NUM_THREADS, or the cores the process may use),
%   with the same result for every count.
%
%   Refused with one printed line and no output set:
%     - fewer than two inputs: "Please specify A and r.";
%     - A not a real full double array (complex, sparse, single, integer, logical, text, a cell):
%       "A must be a real full double array";
%     - r empty or not a real double (complex, single, integer, text):
%       "r must be a real double number";
%     - r NaN, Inf or outside -2147483648 to 2147483647 once rounded:
%       "r must hold an integer from -2147483648 to 2147483647";
%     - more than 2147483647 columns to work on, beyond the 32-bit integers of the BLAS and
%       LAPACK Octave links: "A has more columns than the BLAS library can index".
%   A failed allocation of the workspace prints "Out of memory" and sets no output.
%
%   Example:
%     A = randn(500, 200) * diag(2 .^ -(1:200));
%     [U, lambda] = grameig(A, 10);
%     norm(A'*A - U*diag(lambda)*U') / norm(A'*A)   % about 1e-6: each eigenvalue is near a
%                                                   % quarter of the one before
%
%   See also EIG, EIGS, SKELFAC.

%!function assert_columns(U, lambda, U_expected, lambda_expected)
%!  % U equal to U_expected column by column up to each column's sign.
%!  assert(size(U), size(U_expected));
%!  assert(lambda, lambda_expected, 16 * eps * max([1; abs(lambda_expected)]));
%!  for j = 1:columns(U)
%!    s = sign(U(:, j)' * U_expected(:, j));
%!    assert(s * U(:, j), U_expected(:, j), 16 * eps);
%!  end
%!endfunction

%!function [text, was_set] = call_without_outputs(varargin)
%!  % What grameig prints when no output is asked for, and whether it set one all the same.
%!  text = evalc('grameig(varargin{:});');
%!  was_set = exist('ans', 'var') == 1;
%!endfunction

%!test
%! % With r = n the approximation is exact up to rounding: eig(A'*A) and A'*A itself.
%! randn('seed', 4);
%! A = randn(40, 12);
%! G = A' * A;
%! [U, lambda] = grameig(A, 12);
%! tol = 64 * eps * 12 * norm(G);
%! assert(lambda, eig(G), tol);
%! assert(U' * U, eye(12), 64 * eps * 12);
%! assert(U * diag(lambda) * U', G, tol);

%!test
%! % A leading part of a matrix whose spectrum falls fast. What pivoted Cholesky leaves out,
%! % G - U*diag(lambda)*U', is positive semidefinite, so each eigenvalue lies below the one of
%! % G, by at most the norm of that remainder; here the remainder is near the first eigenvalue
%! % left out.
%! randn('seed', 6);
%! A = randn(300, 60) * diag(2 .^ -(1:60));
%! G = A' * A;
%! e = sort(eig(G), 'descend');
%! [U, lambda] = grameig(A, 8);
%! remainder = norm(G - U * diag(lambda) * U');
%! rounding = 64 * eps * norm(G);
%! assert(all(flipud(lambda) <= e(1:8) + rounding));
%! assert(all(flipud(lambda) >= e(1:8) - remainder - rounding));
%! assert(remainder <= 2 * e(9));

%!test
%! % Outputs by the number asked for; eigenvalues ascending, not in pivot order.
%! A = [3 0; 0 4];
%! [text, was_set] = call_without_outputs(A, 2);
%! assert(text, '');
%! assert(was_set);
%! U = grameig(A, 2);
%! assert(size(U), [2 2]);
%! assert(isreal(U) && isa(U, 'double') && ~issparse(U));
%! [U, lambda] = grameig(A, 2, 'ignored');
%! assert_columns(U, lambda, eye(2), [9; 16]);

%!error <element number 3 undefined in return list>
%! [U, lambda, extra] = grameig([3 0; 0 4], 2);

%!test
%! % Small cases with exact answers: an early stop at an exactly zero residual, and the lower
%! % index first among equal diagonal entries.
%! [U, lambda] = grameig(2, 1);
%! assert_columns(U, lambda, 1, 4);
%! [U, lambda] = grameig([1 0; 0 0], 2);
%! assert_columns(U, lambda, [1; 0], 1);
%! [U, lambda] = grameig([1 1; 1 -1], 1);
%! assert_columns(U, lambda, [1; 0], 2);
%! [U, lambda] = grameig(ones(3, 2), 2);
%! assert_columns(U, lambda, [1; 1] / sqrt(2), 6);

%!test
%! % Rounding and clamping of r, shapes without columns, and the unfolding of more dimensions.
%! randn('seed', 3);
%! B = randn(6, 5);
%! shapes = {
%!   % A            r              size of U   size of lambda
%!   B,             2.5,           [5 3],      [3 1]
%!   B,             2.49,          [5 2],      [2 1]
%!   B,             1.5,           [5 2],      [2 1]
%!   B,             -0.5,          [5 0],      [0 1]
%!   B,             -1.5,          [5 0],      [0 1]
%!   B,             0,             [5 0],      [0 1]
%!   B,             10,            [5 5],      [5 1]
%!   B,             2147483647.4,  [5 5],      [5 1]
%!   B,             -2147483648.4, [5 0],      [0 1]
%!   B,             [2 4],         [5 2],      [2 1]
%!   zeros(4, 0),   2,             [0 0],      [0 1]
%!   zeros(0, 3),   2,             [3 0],      [0 1]
%!   zeros(3),      2,             [3 0],      [0 1]
%!   zeros(4, 3, 2), 2,            [6 0],      [0 1]
%! };
%! for k = 1:rows(shapes)
%!   [U, lambda] = grameig(shapes{k, 1}, shapes{k, 2});
%!   assert(isequal(size(U), shapes{k, 3}), 'U of case %d is %dx%d', k, size(U));
%!   assert(isequal(size(lambda), shapes{k, 4}), 'lambda of case %d is %dx%d', k, size(lambda));
%! end
%! A = randn(4, 3, 2);
%! [U, lambda] = grameig(A, 6);
%! [U2, lambda2] = grameig(reshape(A, 4, 6), 6);
%! assert(isequal(U, U2) && isequal(lambda, lambda2));

%!test
%! % Values that are not finite go through without harm.
%! [U, lambda] = grameig([NaN 1; 2 3], 2);
%! assert(rows(U), 2);
%! assert(size(lambda), [columns(U) 1]);

%!test
%! % Refusals: one line, nothing set, with or without outputs asked for.
%! range = "r must hold an integer from -2147483648 to 2147483647\n";
%! refusals = {
%!   {},                      "Please specify A and r.\n"
%!   {eye(2)},                "Please specify A and r.\n"
%!   {[1 2; 3 4] + 1i, 1},    "A must be a real full double array\n"
%!   {sparse(eye(2)), 1},     "A must be a real full double array\n"
%!   {single(eye(2)), 1},     "A must be a real full double array\n"
%!   {int32(eye(2)), 1},      "A must be a real full double array\n"
%!   {true(2), 1},            "A must be a real full double array\n"
%!   {'ab', 1},               "A must be a real full double array\n"
%!   {{1}, 1},                "A must be a real full double array\n"
%!   {eye(2), []},            "r must be a real double number\n"
%!   {eye(2), zeros(0, 3)},   "r must be a real double number\n"
%!   {eye(2), '2'},           "r must be a real double number\n"
%!   {eye(2), 2 + 1i},        "r must be a real double number\n"
%!   {eye(2), int32(2)},      "r must be a real double number\n"
%!   {eye(2), single(2)},     "r must be a real double number\n"
%!   {eye(2), NaN},           range
%!   {eye(2), Inf},           range
%!   {eye(2), -Inf},          range
%!   {eye(2), 2^31},          range
%!   {eye(2), 2147483647.5},  range
%!   {eye(2), -2147483648.5}, range
%! };
%! for k = 1:rows(refusals)
%!   args = refusals{k, 1};
%!   [text, was_set] = call_without_outputs(args{:});
%!   assert(text, refusals{k, 2});
%!   assert(~was_set, 'refusal %d set an output', k);
%!   failure = '';
%!   evalc('[U, lambda] = grameig(args{:});', 'failure = lasterr();');
%!   assert(failure, 'element number 1 undefined in return list');
%! end

%!demo
%! % The eight leading eigenvalues of A'*A for a 2000 x 400 matrix with a fast-falling spectrum,
%! % beside those of eig(A'*A), and the error of the rank-8 approximation.
%! A = randn(2000, 400) * diag(1.5 .^ -(1:400));
%! [U, lambda] = grameig(A, 8);
%! e = sort(eig(A' * A), 'descend');
%! disp([flipud(lambda), e(1:8)])
%! relative_error = norm(A' * A - U * diag(lambda) * U') / norm(A' * A)   % near e(9) / e(1)
%! next_eigenvalue_ratio = e(9) / e(1)
