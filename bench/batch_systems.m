function [A, F, name] = batch_systems(n, K)
  % K random systems of order n with a dominant diagonal and their right-hand sides: the same for
  % the same n and K in every suite and every run, whatever ran before; and the name under which
  % the suites time batchsolve(A, F, 'lu') on them.
  randn('seed', 1000 * n + K);
  A = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
  F = randn(n, K);
  name = sprintf('batchsolve ''lu'' n=%d K=%d', n, K);
end
