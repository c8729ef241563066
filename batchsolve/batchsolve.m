% BATCHSOLVE  Solve a batch of dense square linear systems in one call.
%
%   X = batchsolve(A, F)
%   X = batchsolve(A, F, 'lu')
%
%   Solves the K systems A_i * x_i = f_i of one order n, handing each one, in order, to the
%   host's own mldivide, and returns the solutions side by side.
%
%   Inputs:
%     A   the K coefficient matrices one after another: an n x (n*K) array [A1, A2, ..., AK] or
%         an n x n x K array; any full double array of n rows whose first n*n*K values are the
%         blocks will do, and values after them are ignored. Real or complex.
%     F   the n x K array [f1, f2, ..., fK] of right-hand sides, a full double array, real or
%         complex.
%     'lu'  optional: solve by LU in the module itself (below). Any other third input, and any
%         input after the third, is ignored.
%
%   Output:
%     X   n x K: column i solves system i, as A_i \ f_i gives it. When A or F is complex, every
%         system is solved in complex arithmetic, a real input counting as having imaginary part
%         zero; X is then complex unless every imaginary part is zero (Octave then makes it a
%         real array).
%
%   A system whose mldivide fails is reported as one line,
%     mldivide returned with error STATUS on system I
%   with I counted from 0 and STATUS 1 when mldivide raised an error or ran out of memory
%   (the next, smaller or simpler, system may still fit), -1 when it returned something other
%   than a full double array of at least n values; its column of X is zero and
%   the other systems are solved as usual. mldivide's own warnings (a singular matrix) are
%   printed as it gives them.
%
%   With 'lu' (exactly that text) the module solves the systems itself, by LU with partial
%   pivoting (LAPACK's dgetrf/dgetrs, zgetrf/zgetrs for complex data), on all cores
%   (OMP_NUM_THREADS sets how many), without calling the host per system: far faster for many
%   small systems. Systems of order up to 32 are factored and solved by the module's own code,
%   operation for operation as the reference LAPACK does it, so that X holds the reference
%   LAPACK's bits whatever BLAS Octave loads and however many threads run; larger systems are
%   factored by the linked LAPACK and solved from its factors by the module's own code, again
%   as the reference does it. Unlike mldivide it does not look at the matrix type (triangular,
%   symmetric positive definite, ...), prints none of mldivide's warnings (a nearly singular
%   matrix) and ignores a function shadowing mldivide. A system with an exactly zero pivot is
%   reported as
%     LU found system I singular
%   with I counted from 0, and its column of X is zero.
%
%   Refused with one printed line and no output set:
%     - fewer than two inputs: "Please specify matrices ([A2,A2,...]) and rhs ([f1,f2,...])";
%     - A or F not a full double array (single, integer, sparse, a cell):
%       "A must be a full double array" (or "F must ...");
%     - F without n rows: "F must have 5 rows, not 4";
%     - A with fewer than n*n*K values: "A must hold at least 175 values, not 170";
%     - a batch whose n*n or n*n*K exceeds what one host array can hold: "A and F describe K
%       systems of order N, more than the host can hold".
%   A failed allocation prints "Out of memory".
%
%   Example:
%     n = 3; K = 4;
%     A = randn(n, n, K) + 3 * repmat(eye(n), [1 1 K]);
%     F = randn(n, K);
%     X = batchsolve(A, F);
%     norm(A(:, :, 2) * X(:, 2) - F(:, 2))   % about eps
%
%   See also MLDIVIDE.

%!function X = by_loop(A3, F)
%!  % The host's own answer, system by system.
%!  X = zeros(rows(F), columns(F));
%!  for i = 1:columns(F)
%!    X(:, i) = A3(:, :, i) \ F(:, i);
%!  end
%!endfunction

%!shared n, K, A3, A, F, Ai, Fi, expected
%! randn('seed', 5);
%! n = 5; K = 7;
%! A3 = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
%! A = reshape(A3, n, n * K);
%! F = randn(n, K);
%! Ai = randn(n, n, K);
%! Fi = randn(n, K);
%! expected = by_loop(A3, F);

%!test
%! % Real systems: the host's own results bit for bit, in both layouts of A; inputs after the
%! % second and the number of outputs change nothing; A may hold more values than K blocks.
%! X = batchsolve(A, F);
%! assert(isreal(X) && isequal(size(X), [n, K]));
%! assert(isequal(X, expected));
%! assert(isequal(batchsolve(A3, F), expected));
%! assert(isequal(batchsolve(A, F, 'ignored', 3), expected));
%! assert(evalc('batchsolve(A, F);'), '');
%! assert(isequal(ans, expected));
%! assert(isequal(batchsolve([A, randn(n, 2)], F), expected));

%!test
%! % Complex mixes: each system solved as the host solves it. A complex call whose solutions
%! % all come out real gives a real X.
%! for mix = {{A3 + 1i * Ai, F}, {A3, F + 1i * Fi}, {A3 + 1i * Ai, F + 1i * Fi}}
%!   [Am, Fm] = mix{1}{:};
%!   X = batchsolve(Am, Fm);
%!   assert(iscomplex(X));
%!   assert(isequal(X, by_loop(Am, Fm)));
%! end
%! X = batchsolve(complex(A3), F);
%! assert(isreal(X) && isequal(X, expected));

%!test
%! % Empty batches: no system, or systems of order 0.
%! assert(size(batchsolve(A3, zeros(n, 0))), [n, 0]);
%! assert(size(batchsolve(zeros(0, 0), zeros(0, 4))), [0, 4]);

%!test
%! % A singular system: mldivide's warning (shown unless warnings are quiet), no line of
%! % ours, and the others solved.
%! A2 = A3;
%! A2(:, :, 3) = 0;
%! warning('on', 'Octave:singular-matrix', 'local');
%! lastwarn('');
%! text = evalc('X = batchsolve(A2, F);');
%! [~, id] = lastwarn();
%! assert(id, 'Octave:singular-matrix');
%! assert(isempty(strfind(text, 'mldivide returned')), text);
%! solved = [1:2, 4:K];
%! assert(isequal(X(:, solved), expected(:, solved)));

%!test
%! % Refusals: one line each, no output.
%! refusals = {
%!   {},                        "Please specify matrices ([A2,A2,...]) and rhs ([f1,f2,...])\n"
%!   {A},                       "Please specify matrices ([A2,A2,...]) and rhs ([f1,f2,...])\n"
%!   {single(A), F},            "A must be a full double array\n"
%!   {sparse(A), F},            "A must be a full double array\n"
%!   {num2cell(A), F},          "A must be a full double array\n"
%!   {A, int32(F)},             "F must be a full double array\n"
%!   {A, sparse(F)},            "F must be a full double array\n"
%!   {A, F(1:n - 1, :)},        "F must have 5 rows, not 4\n"
%!   {A(:, 1:end - 1), F},      "A must hold at least 175 values, not 170\n"
%!   {A, [F, F]},               "A must hold at least 350 values, not 175\n"
%!   {zeros(2^32, 0), zeros(2^32, 0)}, ...
%!       "A and F describe 0 systems of order 4294967296, more than the host can hold\n"
%! };
%! for k = 1:rows(refusals)
%!   args = refusals{k, 1};
%!   clear ans;
%!   assert(evalc('batchsolve(args{:});'), refusals{k, 2});
%!   assert(~exist('ans', 'var'), 'refusal %d set an output', k);
%! end

%!error <value on right hand side of assignment is undefined>
%! evalc('X = batchsolve(single(eye(2)), [1; 2]);');

%!test
%! % The calls to mldivide, watched through a function of that name put first on the path: it
%! % records its arguments and, for the calls it is told to, raises an error or returns
%! % something that is not a solution (odd_results{k} = {what call k returns}).
%! global watched_calls fail_calls odd_results
%! folder = tempname();
%! mkdir(folder);
%! file = fopen(fullfile(folder, 'mldivide.m'), 'w');
%! fprintf(file, '%s\n', ...
%!   'function x = mldivide(a, b)', ...
%!   '  global watched_calls fail_calls odd_results', ...
%!   '  watched_calls{end + 1} = {a, b};', ...
%!   '  k = numel(watched_calls);', ...
%!   '  if any(k == fail_calls), error(''watched:fail'', ''marked system %d'', k); end', ...
%!   '  if k <= numel(odd_results) && iscell(odd_results{k}), x = odd_results{k}{1}; return; end', ...
%!   '  x = builtin(''mldivide'', a, b);', ...
%!   'end');
%! fclose(file);
%! shadowed = warning('off', 'Octave:shadowed-function');
%! addpath(folder);
%! unwind_protect
%!   % Exactly K calls in system order, each with block i of A and column i of F.
%!   for mix = {{A3, F}, {A3 + 1i * Ai, F}, {A3, F + 1i * Fi}}
%!     [Am, Fm] = mix{1}{:};
%!     watched_calls = {}; fail_calls = []; odd_results = {};
%!     X = batchsolve(Am, Fm);
%!     assert(numel(watched_calls), K);
%!     for i = 1:K
%!       assert(isequal(watched_calls{i}{1}, Am(:, :, i)) && isequal(watched_calls{i}{2}, Fm(:, i)));
%!     end
%!     assert(isequal(X, by_loop(Am, Fm)));
%!   end
%!   watched_calls = {};
%!   batchsolve(A3, zeros(n, 0));
%!   assert(isempty(watched_calls));
%!
%!   % Errors raised inside mldivide: one line per failed system (counted from 0), its column
%!   % zero, every other system solved.
%!   watched_calls = {}; fail_calls = [1, 4];
%!   printed = evalc('X = batchsolve(A, F);');
%!   assert(printed, ["mldivide returned with error 1 on system 0\n", ...
%!                    "mldivide returned with error 1 on system 3\n"]);
%!   assert(numel(watched_calls), K);
%!   solved = setdiff(1:K, fail_calls);
%!   assert(all(X(:, fail_calls)(:) == 0));
%!   assert(isequal(X(:, solved), expected(:, solved)));
%!
%!   % Results that are not a full double array of n values fail their system the same way; a
%!   % longer one gives its first n values.
%!   watched_calls = {}; fail_calls = [];
%!   odd_results = {{[]}, {'text'}, {single(ones(n, 1))}, {ones(n - 1, 1)}, ...
%!                  {sparse(ones(n, 1))}, {{ones(n, 1)}}};
%!   printed = evalc('X = batchsolve(A, F);');
%!   assert(printed, sprintf('mldivide returned with error -1 on system %d\n', 0:5));
%!   assert(all(X(:, 1:6)(:) == 0) && isequal(X(:, 7), expected(:, 7)));
%!   watched_calls = {};
%!   odd_results = {{(1:n + 2)'}};
%!   X = batchsolve(A, F);
%!   assert(isequal(X(:, 1), (1:n)') && isequal(X(:, 2:K), expected(:, 2:K)));
%! unwind_protect_cleanup
%!   rmpath(folder);
%!   delete(fullfile(folder, 'mldivide.m'));
%!   rmdir(folder);
%!   warning(shadowed);
%!   clear -global watched_calls fail_calls odd_results
%! end_unwind_protect

%!demo
%! % 1000 systems of order 6 in one call: each column of X is what backslash gives.
%! n = 6; K = 1000;
%! A = randn(n, n, K) + n * repmat(eye(n), [1 1 K]);
%! F = randn(n, K);
%! X = batchsolve(A, F);
%! size(X)
%! same_as_backslash = isequal(X(:, 17), A(:, :, 17) \ F(:, 17))
%! largest_residual = max(arrayfun(@(i) norm(A(:, :, i) * X(:, i) - F(:, i)), 1:K))
