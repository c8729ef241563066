% Host tests of the skelfac entry: usage line, outputs per number of requested outputs, the
% unfolding of arrays with more than two dimensions, and the refusals.

usage = "Give at least Y and tol\n";
assert(evalc('skelfac()'), usage);
assert(evalc('skelfac(ones(3))'), usage);
% Nothing is set: asking for a result after the usage line is an error of the host's.
threw = false;
try
  evalc('q = skelfac(ones(3));');
catch
  threw = true;
end
assert(threw);

% Outputs by the number asked for; the computation is the same in each case.
randn('seed', 3);
Y = randn(30, 4) * randn(4, 20);
[Q, S, I] = skelfac(Y, 1e-12);
assert(size(Q), [30 4]);
assert(size(S), [4 20]);
assert(size(I), [1 4]);
assert(all(I == round(I)) && all(I >= 1 & I <= 30));
assert(norm(Y - Q * S, 'fro') <= 100 * eps * norm(Y, 'fro'));
assert(norm(Q' * Q - eye(4)) <= 100 * eps);
assert(isequal(skelfac(Y, 1e-12), Q));
[Q2, S2] = skelfac(Y, 1e-12);
assert(isequal(Q2, Q) && isequal(S2, S));
skelfac(Y, 1e-12);
assert(isequal(ans, Q));
% Only the first element of tol counts; inputs after the second are ignored.
[Q3, S3, I3] = skelfac(Y, [1e-12 0.9], 'ignored');
assert(isequal(Q3, Q) && isequal(S3, S) && isequal(I3, I));

% Pivot rows of a tie: the earlier column wins, then the higher row.
[~, ~, I] = skelfac([1 -2; 2 1], 0);
assert(I, [2 1]);

% A three-way array is its first unfolding d1 x (d2*d3); more dimensions fold the same way.
Y3 = randn(6, 3) * randn(3, 20);
[Qa, Sa, Ia] = skelfac(reshape(Y3, 6, 4, 5), 1e-10);
[Qb, Sb, Ib] = skelfac(Y3, 1e-10);
assert(isequal(Qa, Qb) && isequal(Sa, Sb) && isequal(Ia, Ib));
[Qc, Sc, Ic] = skelfac(reshape(Y3, 6, 2, 2, 5), 1e-10);
assert(isequal(Qc, Qb) && isequal(Sc, Sb) && isequal(Ic, Ib));
assert(size(Sc), [3 20]);

% No step taken: Q is the first unit vector, S a zero row and the pivot row 1; an empty Y gets
% the same result in its own shape.
cases = {zeros(4, 3), 0.1, [4 3]; ones(4, 3), 1, [4 3]; zeros(0, 3), 0.1, [0 3];
         zeros(3, 0), 0.1, [3 0]; zeros(0, 0), 0.1, [0 0]; zeros(3, 0, 2), 0.1, [3 0];
         zeros(0, 2, 5), 0.1, [0 10]};
for k = 1:rows(cases)
  [Y0, tol, shape] = cases{k, :};
  [Q, S, I] = skelfac(Y0, tol);
  e1 = zeros(shape(1), 1);
  e1(1:min(1, shape(1))) = 1;
  assert(isequal(Q, e1), sprintf('case %d: Q', k));
  assert(isequal(S, zeros(1, shape(2))), sprintf('case %d: S', k));
  assert(isequal(I, 1), sprintf('case %d: I', k));
end

% Finite entries so small that a pivot's reciprocal overflows: finite coefficients, and Q*S
% reproduces Y to rounding plus a few subnormal steps.
Y = 1e-309 * [3 1; 1 2];
[Q, S, I] = skelfac(Y, 1e-12);
assert(all(isfinite(S(:))) && isequal(I, [1 2]), mat2str(S));
assert(max(abs(Q * S - Y)(:)) <= 16 * eps * 3e-309 + 8 * 2^-1074);

% Refusals: one line, no output set.
refusals = {'skelfac(single(ones(2)), 0.1)', "Y must be a real full double array\n";
            'skelfac(ones(2) + 1i, 0.1)', "Y must be a real full double array\n";
            'skelfac(sparse(ones(2)), 0.1)', "Y must be a real full double array\n";
            'skelfac(true(2), 0.1)', "Y must be a real full double array\n";
            'skelfac(int32(ones(2)), 0.1)', "Y must be a real full double array\n";
            'skelfac({1}, 0.1)', "Y must be a real full double array\n";
            'skelfac(ones(2), [])', "tol must be a real double number\n";
            'skelfac(ones(2), zeros(0, 3))', "tol must be a real double number\n";
            'skelfac(ones(2), 0.1i)', "tol must be a real double number\n";
            'skelfac(ones(2), single(0.1))', "tol must be a real double number\n";
            'skelfac(ones(2), ''a'')', "tol must be a real double number\n";
            'skelfac(ones(2), sparse(0.1))', "tol must be a real double number\n"};
for k = 1:rows(refusals)
  [call, message] = refusals{k, :};
  assert(evalc(call), message);
  threw = false;
  try
    evalc(['q = ' call ';']);
  catch
    threw = true;
  end
  assert(threw, [call ' set an output']);
end

% An empty Y needs no workspace beyond its outputs (S, a zero row of 10^7 values here, 80 MB) and
% the host's copy of them on return: under a limit of 2.5 times S on what the call may add.
if under_sanitizer()
  printf('the memory limit of skelfac''s empty case is skipped under the sanitizer\n');
else
  [status, output] = run_octave_child(strjoin({
    'limit_address_space(2.5 * 8e7);'
    '[Q, S, I] = skelfac(zeros(0, 1e7), 0.1);'
    'printf(''%d %d %d %d %d %d %d\n'', size(Q), size(S), nnz(S), size(I));'
    }, "\n"));
  assert(status == 0 && strcmp(output, "0 1 1 10000000 0 1 1\n"), output);
end
