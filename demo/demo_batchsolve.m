function demo_batchsolve()
  % Solves a batch of small systems in one call and prints the largest residual.
  n = 6; K = 1000;
  A = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
  F = randn(n, K);
  X = batchsolve(A, F);
  residual = 0;
  for i = 1:K
    residual = max(residual, norm(A(:, :, i) * X(:, i) - F(:, i), inf));
  end
  printf('batchsolve: %d systems of order %d solved, largest residual %.2e\n', K, n, residual);
end
