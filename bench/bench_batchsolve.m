function bench_batchsolve()
  % batchsolve against the loop of backslashes an Octave user would write, for many small
  % systems (where the cost around each host call shows) and fewer larger ones. The two sides
  % are timed in alternating rounds of one run each, so that the shared machine's changing load
  % falls on both alike rather than showing up as a ratio.
  cases = [4, 20000; 50, 500];
  rounds = 9;
  for c = 1:rows(cases)
    n = cases(c, 1); K = cases(c, 2);
    A = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
    F = randn(n, K);
    module_times = zeros(rounds, 1); peer_times = zeros(rounds, 1);
    for r = 1:rounds
      module_times(r) = median_time(@() batchsolve(A, F), 1);
      peer_times(r) = median_time(@() backslash_loop(A, F), 1);
    end
    print_ratio(sprintf('batchsolve n = %d, K = %d', n, K), median(module_times), ...
                median(peer_times));
  end
end

function X = backslash_loop(A, F)
  K = columns(F);
  X = zeros(rows(F), K);
  for i = 1:K, X(:, i) = A(:, :, i) \ F(:, i); end
end
