% Host tests of the skelfac entry that the help file's test blocks do not hold (those check the
% usage line, outputs per number asked for, ties, the unfolding, the cases without a step and the
% refusals): the answer of a call without outputs, pivots whose reciprocals overflow, and the
% empty case under a memory limit in a child process.

% Without an output asked for, the first output goes to ans.
randn('seed', 3);
Y = randn(30, 4) * randn(4, 20);
Q = skelfac(Y, 1e-12);
skelfac(Y, 1e-12);
assert(isequal(ans, Q));

% Finite entries so small that a pivot's reciprocal overflows: finite coefficients, and Q*S
% reproduces Y to rounding plus a few subnormal steps.
Y = 1e-309 * [3 1; 1 2];
[Q, S, I] = skelfac(Y, 1e-12);
assert(all(isfinite(S(:))) && isequal(I, [1 2]), mat2str(S));
assert(max(abs(Q * S - Y)(:)) <= 16 * eps * 3e-309 + 8 * 2^-1074);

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
  assert(status == 0 && strcmp(output, "0 1 1 10000000 0 1 1\n"), 'status %d: %s', status, output);
end
