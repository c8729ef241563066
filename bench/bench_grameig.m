function bench_grameig()
  % grameig on a 3000 x 1500 matrix with r = 20 against the full eigen-decomposition of A'*A,
  % against the same algorithm written as an Octave loop, and beside r passes over A, the floor
  % set by memory traffic. Every side runs on one BLAS thread.
  m = 3000; n = 1500; r = 20;
  randn('seed', 5);
  A = randn(m, n);
  x = randn(m, 1);

  [~, lambda] = grameig(A, r);
  [~, lambda_loop] = octave_loop(A, r);
  if norm(lambda - lambda_loop) > 1e-10 * norm(lambda)
    error('bench_grameig: grameig and the Octave loop disagree');
  end

  name = sprintf('grameig %dx%d r=%d', m, n, r);
  t_module = median_time(@() grameig(A, r), 9);
  t_eig = median_time(@() top_of_eig(A, r), 3);
  t_loop = median_time(@() octave_loop(A, r), 9);
  t_passes = median_time(@() passes(A, x, r), 9);
  print_ratio([name ' vs eig(A''*A)'], t_module, t_eig);
  print_ratio([name ' vs Octave loop'], t_module, t_loop);
  print_ratio(sprintf('%s vs %d passes A''*x', name, r), t_module, t_passes);
end

function [V, lambda] = top_of_eig(A, r)
  [V, D] = eig(A' * A);
  V = V(:, end-r+1:end);
  lambda = diag(D)(end-r+1:end);
end

function y = passes(A, x, r)
  for k = 1:r
    y = A' * x;
  end
end

% The same steps as grameig, in Octave: Gram column, residual, normalisation, QR of the basis
% with the new column, eigen-decomposition of the small core matrix, rotation.
function [U, lambda] = octave_loop(A, r)
  n = columns(A);
  delta = sumsq(A, 1)';
  U = zeros(n, 0);
  lambda = zeros(0, 1);
  for k = 1:min(r, n)
    [~, p] = max(abs(delta));
    c = A' * A(:, p) - U * (lambda .* U(p, :)');
    s = sqrt(abs(c(p)));
    if s < 1e-300
      break;
    end
    c = c / s;
    delta = delta - c .^ 2;
    [Q, R] = qr([U, c], 0);
    [V, L] = eig(diag([lambda; 0]) + R(:, end) * R(:, end)');
    lambda = diag(L);
    U = Q * V;
  end
end
