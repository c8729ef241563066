% grameig through the host: the end of the process past the numerical rank of A'*A, the help
% beside the module, and the empty case under a memory limit in a child process.

% The refusals, the outputs per number asked for, the exact small cases, the rounding and
% clamping of r and the shapes are checked by the help file's test blocks, which an installed
% package runs too; here what they do not hold.

% --- past the numerical rank of A'*A the process ends rather than divide rounding noise by its
% root: the count is the rank, the largest eigenvalue that of A'*A, none negative beyond rounding
% and the approximation A'*A up to rounding; above the rounding level every column comes back.
randn('seed', 5);
x = linspace(0, 1, 300)';
y = linspace(0, 1, 150);
[Q1, ~] = qr(randn(15, 10), 0);
[Q2, ~] = qr(randn(10));
[Q3, ~] = qr(randn(200, 100), 0);
[Q4, ~] = qr(randn(100));
ranks = {
  % A                                          r                 columns back (NaN: fewer than r)
  randn(200, 3) * randn(3, 100),               [3 20 50 100],    3
  randn(80, 12) * randn(12, 300),              300,              12
  100 * exp(-(x - y) .^ 2 / 0.02),             150,              NaN
  Q1 * diag(logspace(0, -6, 10)) * Q2',        10,               10
  Q3 * diag(0.9 .^ (1:100)) * Q4',             100,              100
};
for k = 1:rows(ranks)
  A = ranks{k, 1};
  G = A' * A;
  e = eig(G);
  tol = 64 * eps * columns(A) * max(e);
  for r = ranks{k, 2}
    [U, lambda] = grameig(A, r);
    if isnan(ranks{k, 3})
      assert(columns(U) > 0 && columns(U) < r, 'case %d, r %d: %d columns', k, r, columns(U));
    else
      assert(columns(U) == min(r, ranks{k, 3}), 'case %d, r %d: %d columns', k, r, columns(U));
    end
    assert(abs(lambda(end) - max(e)) <= tol, 'case %d, r %d: largest %g', k, r, lambda(end));
    assert(lambda(1) >= -tol, 'case %d, r %d: eigenvalue %g', k, r, lambda(1));
    err = max(max(abs(U * diag(lambda) * U' - G)));
    assert(err <= tol, 'case %d, r %d: error %g', k, r, err);
  end
end

% --- help beside the module
assert(!isempty(strfind(evalc('help grameig'), 'Low-rank eigen-decomposition of the Gram matrix')));

% --- without rows, the Gram matrix is zero and the result has no column: the call needs no
% workspace, here under a limit of 100 MB on what it may add, where a workspace for 30000 columns
% would take 21 GB.
if under_sanitizer()
  printf('the memory limit of grameig''s empty case is skipped under the sanitizer\n');
else
  [status, output] = run_octave_child(strjoin({
    'limit_address_space(100e6);'
    '[U, lambda] = grameig(zeros(0, 3e4), 3e4);'
    'printf(''%d %d %d %d\n'', size(U), size(lambda));'
    }, "\n"));
  assert(status == 0 && strcmp(output, "30000 0 0 1\n"), 'status %d: %s', status, output);
end
