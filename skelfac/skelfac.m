% SKELFAC  Cross (skeleton) approximation with full pivoting, compressed by QR.
%
%   Q = skelfac(Y, tol)
%   [Q, S] = skelfac(Y, tol)
%   [Q, S, I] = skelfac(Y, tol)
%
%   Approximates the n x m matrix Y by Q*S, where Q (n x r) has orthonormal columns and S is
%   r x m. Each step takes the residual entry of largest absolute value as pivot (the first in
%   column-major order on ties; a NaN entry is never chosen) and subtracts the rank-one term
%   through its row and column; the pivot columns are then orthonormalised by QR.
%
%   Inputs:
%     Y    real full double matrix. An array with more dimensions is taken as its first
%          unfolding, size(Y, 1) x (numel(Y) / size(Y, 1)).
%     tol  real double; only its first element counts. Inputs after the second are ignored.
%
%   Outputs (only those asked for are made):
%     Q    n x r, orthonormal columns
%     S    r x m coefficients; Y - Q*S is, up to rounding, the residual the steps left
%     I    1 x r, the pivot rows counted from 1, in the order they were chosen
%
%   The steps stop as soon as no residual entry exceeds t = tol*max(abs(Y(:))) (NaN entries
%   left out; the maximum is 0 for a zero, empty or all-NaN Y), or once r = min(n, m). Hence:
%     - no step is taken when t is a number that no entry of Y exceeds: for every finite
%       tol >= 1, for tol = Inf when Y has a non-zero entry, and for every finite tol when the
%       maximum is 0;
%     - the steps run on to r = min(n, m) when t is NaN (a NaN tol, or tol = Inf or -Inf when
%       the maximum is 0) or negative (a negative tol with a non-zero Y). Once the residual
%       holds no entry above 0, each further step takes its first entry, 0 or NaN, as pivot,
%       and S is no longer finite: skelfac(zeros(2), Inf) gives Q = eye(2) and S = NaN(2).
%   When no step is taken, r is 1: Q is the first unit vector (n x 1, or 0 x 1 when n = 0), S
%   is a zero row (1 x m) and I is 1.
%
%   Refused with one printed line and no output set:
%     - fewer than two inputs: "Give at least Y and tol";
%     - Y not a real full double array (complex, sparse, single, integer, logical, text, a cell):
%       "Y must be a real full double array";
%     - tol empty or not a real double (complex, sparse, single, text):
%       "tol must be a real double number";
%     - an unfolding with more than 2147483647 rows or columns, beyond the 32-bit integers of the
%       BLAS and LAPACK Octave links: "Y of N x M is beyond what the linked BLAS can index".
%   A failed allocation prints "Out of memory" and sets no output.
%
%   Example:
%     Y = randn(200, 5) * randn(5, 300);
%     [Q, S, I] = skelfac(Y, 1e-10);
%     size(Q, 2)                                % 5
%     norm(Y - Q*S, 'fro') / norm(Y, 'fro')     % at the level of rounding, about 1e-16
%
%   See also QR, GRAMEIG.

%!function I = reference_pivots(Y, tol)
%!  % The pivot rows of the same steps, written out plainly.
%!  E = Y;
%!  I = zeros(1, 0);
%!  t = tol * max(abs(Y(:)));
%!  for step = 1:min(size(Y))
%!    [value, k] = max(abs(E(:)));
%!    if t >= value, break; end
%!    [i, j] = ind2sub(size(E), k);
%!    I(end + 1) = i;
%!    E = E - E(:, j) * (E(i, :) / E(i, j));
%!  end
%!endfunction

%!test
%! % A matrix of rank 4: the rank found, the pivot rows of the plain steps, an orthonormal Q and
%! % Q*S equal to Y up to rounding; the same computation for every number of outputs.
%! randn('seed', 3);
%! Y = randn(30, 4) * randn(4, 20);
%! [Q, S, I] = skelfac(Y, 1e-12);
%! assert(size(Q), [30 4]);
%! assert(size(S), [4 20]);
%! assert(I, reference_pivots(Y, 1e-12));
%! assert(norm(Y - Q * S, 'fro') <= 100 * eps * norm(Y, 'fro'));
%! assert(norm(Q' * Q - eye(4)) <= 100 * eps);
%! assert(isequal(skelfac(Y, 1e-12), Q));
%! [Q2, S2] = skelfac(Y, 1e-12);
%! assert(isequal(Q2, Q) && isequal(S2, S));
%! % Only the first element of tol counts; inputs after the second are ignored.
%! [Q3, S3, I3] = skelfac(Y, [1e-12 0.9], 'ignored');
%! assert(isequal(Q3, Q) && isequal(S3, S) && isequal(I3, I));

%!test
%! % A relative tolerance ends the steps early: each residual entry is at most tol*max(abs(Y(:))).
%! randn('seed', 4);
%! Y = randn(40, 25) * diag(10 .^ -(0:24)) * randn(25, 35);
%! tol = 1e-6;
%! [Q, S, I] = skelfac(Y, tol);
%! assert(I, reference_pivots(Y, tol));
%! assert(columns(Q) < 25);
%! assert(max(abs(Y - Q * S)(:)) <= tol * max(abs(Y(:))) * (1 + 1e-6));

%!test
%! % Ties: the first entry in column-major order wins; NaN entries are never pivots.
%! [~, ~, I] = skelfac([1 -2; 2 1], 0);
%! assert(I, [2 1]);
%! [Q, S, I] = skelfac([NaN 1; 2 3], 0);
%! assert(I, 2);
%! assert(abs(Q), [1; 3] / norm([1; 3]), 4 * eps);

%!test
%! % An array of more dimensions is its first unfolding.
%! randn('seed', 5);
%! Y = randn(6, 3) * randn(3, 20);
%! [Qb, Sb, Ib] = skelfac(Y, 1e-10);
%! for shape = {[6 4 5], [6 2 2 5]}
%!   [Qa, Sa, Ia] = skelfac(reshape(Y, shape{1}), 1e-10);
%!   assert(isequal(Qa, Qb) && isequal(Sa, Sb) && isequal(Ia, Ib));
%! end
%! assert(size(Sb), [3 20]);

%!test
%! % No step taken: Q is the first unit vector, S a zero row and I = 1, in the shape of Y.
%! cases = {
%!   % Y            tol    n x m of the result
%!   zeros(4, 3),   0.1,   [4 3]
%!   zeros(4, 3),   -1,    [4 3]
%!   NaN(2, 3),     0,     [2 3]
%!   ones(4, 3),    1,     [4 3]
%!   [1 2; 3 4],    1,     [2 2]
%!   ones(2, 3),    Inf,   [2 3]
%!   zeros(0, 3),   0.1,   [0 3]
%!   zeros(3, 0),   0.1,   [3 0]
%!   zeros(0, 0),   0.1,   [0 0]
%!   zeros(3, 0, 2), 0.1,  [3 0]
%!   zeros(0, 2, 5), 0.1,  [0 10]
%! };
%! for k = 1:rows(cases)
%!   [Y, tol, shape] = cases{k, :};
%!   [Q, S, I] = skelfac(Y, tol);
%!   e1 = zeros(shape(1), 1);
%!   e1(1:min(1, shape(1))) = 1;
%!   assert(isequal(Q, e1), 'case %d: Q', k);
%!   assert(isequal(S, zeros(1, shape(2))), 'case %d: S', k);
%!   assert(isequal(I, 1), 'case %d: I', k);
%! end
%! % Just below 1, a step is taken.
%! [Q, S, I] = skelfac([1 2; 3 4], 0.999);
%! assert(I, 2);

%!test
%! % A threshold that is NaN or negative never stops the steps: min(n, m) of them, and S not
%! % finite once the residual is zero.
%! cases = {zeros(2), Inf; zeros(2), NaN; zeros(2), -Inf; ones(2), -1; ones(2), NaN};
%! for k = 1:rows(cases)
%!   [Q, S, I] = skelfac(cases{k, :});
%!   assert(size(Q), [2 2]);
%!   assert(norm(Q' * Q - eye(2)) <= 4 * eps, 'case %d: Q', k);
%!   assert(any(~isfinite(S(:))), 'case %d: S', k);
%!   assert(I, [1 1]);
%! end
%! [Q, S] = skelfac(zeros(2), Inf);
%! assert(isequal(Q, eye(2)) && isequal(size(S), [2 2]) && all(isnan(S(:))));

%!test
%! % Refusals: one line and no output set.
%! refusals = {
%!   'skelfac()',                      "Give at least Y and tol\n"
%!   'skelfac(ones(3))',               "Give at least Y and tol\n"
%!   'skelfac(single(ones(2)), 0.1)',  "Y must be a real full double array\n"
%!   'skelfac(ones(2) + 1i, 0.1)',     "Y must be a real full double array\n"
%!   'skelfac(sparse(ones(2)), 0.1)',  "Y must be a real full double array\n"
%!   'skelfac(true(2), 0.1)',          "Y must be a real full double array\n"
%!   'skelfac(int32(ones(2)), 0.1)',   "Y must be a real full double array\n"
%!   'skelfac(''ab'', 0.1)',           "Y must be a real full double array\n"
%!   'skelfac({1}, 0.1)',              "Y must be a real full double array\n"
%!   'skelfac(ones(2), [])',           "tol must be a real double number\n"
%!   'skelfac(ones(2), zeros(0, 3))',  "tol must be a real double number\n"
%!   'skelfac(ones(2), 0.1i)',         "tol must be a real double number\n"
%!   'skelfac(ones(2), single(0.1))',  "tol must be a real double number\n"
%!   'skelfac(ones(2), ''a'')',        "tol must be a real double number\n"
%!   'skelfac(ones(2), sparse(0.1))',  "tol must be a real double number\n"
%! };
%! for k = 1:rows(refusals)
%!   [call, message] = refusals{k, :};
%!   assert(evalc(call), message);
%!   failure = '';
%!   evalc(['Q = ' call ';'], 'failure = lasterr();');
%!   assert(failure, 'value on right hand side of assignment is undefined');
%! end

%!testif ; sizemax() >= 2^31
%! % An empty unfolding of 2^31 columns, beyond the BLAS integer, without the memory for one.
%! assert(evalc('skelfac(zeros(0, 2^31), 0.1)'), ...
%!        "Y of 0 x 2147483648 is beyond what the linked BLAS can index\n");

%!error <element number 1 undefined in return list>
%! evalc('[Q, S] = skelfac(ones(2), []);');

%!demo
%! % A 300 x 200 matrix whose singular values halve one after another, approximated to three
%! % tolerances: the rank grows as the largest residual entry falls below tol*max(abs(Y(:))).
%! Y = randn(300, 30) * diag(2 .^ -(0:29)) * randn(30, 200);
%! for tol = [1e-2 1e-4 1e-8]
%!   [Q, S, I] = skelfac(Y, tol);
%!   printf('tol %g: rank %2d, max |Y - Q*S| / max |Y| = %.1e, first pivot rows %s\n', tol, ...
%!          columns(Q), max(abs(Y - Q * S)(:)) / max(abs(Y(:))), mat2str(I(1:3)));
%! end
