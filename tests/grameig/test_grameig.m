% grameig through the host: outputs per number requested, refusals with their messages, the
% rounding and clamping of r, and agreement with eig on a small matrix.
1;

function [text, was_set] = call_without_outputs(varargin)
  % What grameig prints when no output is requested, and whether it set one all the same.
  text = evalc('grameig(varargin{:});');
  was_set = exist('ans', 'var') == 1;
end

function assert_columns(U, lambda, U_expected, lambda_expected)
  % U equal to U_expected column by column up to each column's sign.
  assert(size(U), size(U_expected));
  assert(lambda, lambda_expected, 16 * eps * max([1; abs(lambda_expected)]));
  for j = 1:columns(U)
    s = sign(U(:, j)' * U_expected(:, j));
    assert(s * U(:, j), U_expected(:, j), 16 * eps);
  end
end

% --- refusals: one line, nothing set, with or without outputs requested
range = 'r must hold an integer from -2147483648 to 2147483647\n';
refusals = {
  {},                      'Please specify A and r.\n'
  {eye(2)},                'Please specify A and r.\n'
  {[1 2; 3 4] + 1i, 1},    'A must be a real full double array\n'
  {sparse(eye(2)), 1},     'A must be a real full double array\n'
  {single(eye(2)), 1},     'A must be a real full double array\n'
  {int32(eye(2)), 1},      'A must be a real full double array\n'
  {true(2), 1},            'A must be a real full double array\n'
  {'ab', 1},               'A must be a real full double array\n'
  {{1}, 1},                'A must be a real full double array\n'
  {eye(2), []},            'r must be a real double number\n'
  {eye(2), zeros(0, 3)},   'r must be a real double number\n'
  {eye(2), '2'},           'r must be a real double number\n'
  {eye(2), 2 + 1i},        'r must be a real double number\n'
  {eye(2), int32(2)},      'r must be a real double number\n'
  {eye(2), single(2)},     'r must be a real double number\n'
  {eye(2), NaN},           range
  {eye(2), Inf},           range
  {eye(2), -Inf},          range
  {eye(2), 2^31},          range
  {eye(2), 2147483647.5},  range   % rounds away from zero, past the range
  {eye(2), -2147483648.5}, range
};
for k = 1:rows(refusals)
  args = refusals{k, 1};
  [text, was_set] = call_without_outputs(args{:});
  assert(text, sprintf(refusals{k, 2}));
  assert(!was_set, 'refusal %d set an output', k);
  try
    evalc('[U, lambda] = grameig(args{:});');
    error('refusal %d set its outputs', k);
  catch err
    assert(err.message, 'element number 1 undefined in return list');
  end
end

% --- outputs per number requested; eigenvalues ascending, not in pivot order
A = [3 0; 0 4];
[text, was_set] = call_without_outputs(A, 2);
assert(text, '');
assert(was_set);
U = grameig(A, 2);
assert(size(U), [2 2]);
assert(isreal(U) && isa(U, 'double') && !issparse(U));
[U, lambda] = grameig(A, 2);
assert_columns(U, lambda, eye(2), [9; 16]);
try
  [U, lambda, extra] = grameig(A, 2);
  error('a third output was produced');
catch err
  assert(err.message, 'element number 3 undefined in return list');
end

% --- small cases with exact answers
[U, lambda] = grameig(2, 1);
assert_columns(U, lambda, 1, 4);
[U, lambda] = grameig([1 0; 0 0], 2);   % stops at the exactly zero second residual
assert_columns(U, lambda, [1; 0], 1);
[U, lambda] = grameig([1 1; 1 -1], 1);  % equal norms: the lower index first
assert_columns(U, lambda, [1; 0], 2);

% --- rounding and clamping of r, and shapes without columns
randn('seed', 3);
B = randn(6, 5);
shapes = {
  % A            r              size of U   size of lambda
  B,             2.5,           [5 3],      [3 1]
  B,             2.49,          [5 2],      [2 1]
  B,             1.5,           [5 2],      [2 1]
  B,             -0.5,          [5 0],      [0 1]
  B,             -1.5,          [5 0],      [0 1]
  B,             0,             [5 0],      [0 1]
  B,             10,            [5 5],      [5 1]
  B,             2147483647.4,  [5 5],      [5 1]
  B,             -2147483648.4, [5 0],      [0 1]
  B,             [2 4],         [5 2],      [2 1]   % only the first element counts
  zeros(4, 0),   2,             [0 0],      [0 1]
  zeros(0, 3),   2,             [3 0],      [0 1]
  zeros(3),      2,             [3 0],      [0 1]
};
for k = 1:rows(shapes)
  [U, lambda] = grameig(shapes{k, 1}, shapes{k, 2});
  assert(isequal(size(U), shapes{k, 3}), 'U of case %d is %dx%d', k, size(U));
  assert(isequal(size(lambda), shapes{k, 4}), 'lambda of case %d is %dx%d', k, size(lambda));
end

% --- with r = n the approximation is exact: eig(A'*A) and A'*A itself
randn('seed', 4);
A = randn(40, 12);
G = A' * A;
[U, lambda] = grameig(A, 12);
tol = 64 * eps * 12 * norm(G);
assert(lambda, eig(G), tol);
assert(U' * U, eye(12), 64 * eps * 12);
assert(U * diag(lambda) * U', G, tol);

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

% --- values that are not finite go through without harm
[U, lambda] = grameig([NaN 1; 2 3], 2);
assert(rows(U), 2);
assert(size(lambda), [columns(U) 1]);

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
  assert(status == 0 && strcmp(output, "30000 0 0 1\n"), output);
end
