function bench_batchsolve()
  % batchsolve against the loop of backslashes an Octave user would write, for many small
  % systems (where the cost around each host call shows) and fewer larger ones.
  cases = [4, 20000; 50, 500];
  for c = 1:rows(cases)
    n = cases(c, 1); K = cases(c, 2);
    A = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
    F = randn(n, K);
    module_time = median_time(@() batchsolve(A, F), 5);
    peer_time = median_time(@() backslash_loop(A, F), 5);
    print_ratio(sprintf('batchsolve n = %d, K = %d', n, K), module_time, peer_time);
  end
end

function X = backslash_loop(A, F)
  K = columns(F);
  X = zeros(rows(F), K);
  for i = 1:K, X(:, i) = A(:, :, i) \ F(:, i); end
end
