function bench_batchsolve()
  % batchsolve, by the host's mldivide (the default) and by LU inside the module ('lu'), beside
  % what a user would write instead: a loop of backslashes, and one backslash on the sparse
  % block-diagonal matrix of all K blocks (its index vectors made beforehand, as a user solving
  % many batches of one shape would keep them). Many small systems, where the cost around each
  % host call shows, and fewer larger ones: 10^5 systems of order 4 and 16, which 'lu' solves by
  % the module's own LU, and 10^4 of order 50, by LAPACK. Each side's accuracy is the largest
  % backward error of its K solutions, |A_i x_i - f_i| / (|A_i| |x_i| + |f_i|) in the infinity
  % norm.
  randn('seed', 3);
  cases = [4, 100000; 16, 100000; 50, 10000];
  for c = 1:rows(cases)
    n = cases(c, 1); K = cases(c, 2);
    A = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
    F = randn(n, K);
    [I, J] = ndgrid(1:n, 1:n);
    I = I(:) + n * (0:K-1); J = J(:) + n * (0:K-1);
    loop = @() backslash_loop(A, F);
    block_diagonal = @() reshape(sparse(I(:), J(:), A(:), n * K, n * K) \ F(:), n, K);
    for path = {'', 'lu'}
      if isempty(path{1})
        module = @() batchsolve(A, F);
        name = sprintf('batchsolve n=%d K=%d', n, K);
      else
        module = @() batchsolve(A, F, 'lu');
        name = sprintf('batchsolve ''lu'' n=%d K=%d', n, K);
      end
      times = time_rounds({module, loop, block_diagonal}, 7);
      module_err = backward_error(A, F, module());
      print_case([name ' vs backslash loop'], times(:, 1), times(:, 2), module_err, ...
                 backward_error(A, F, loop()));
      print_case([name ' vs sparse block-diagonal'], times(:, 1), times(:, 3), module_err, ...
                 backward_error(A, F, block_diagonal()));
      print_module(name, module, 9);
    end
  end
end

function X = backslash_loop(A, F)
  K = columns(F);
  X = zeros(rows(F), K);
  for i = 1:K, X(:, i) = A(:, :, i) \ F(:, i); end
end

function err = backward_error(A, F, X)
  n = rows(F);
  R = squeeze(sum(A .* reshape(X, 1, n, []), 2)) - F;
  scale = squeeze(max(sum(abs(A), 2), [], 1)) .* max(abs(X), [], 1)' + max(abs(F), [], 1)';
  err = max(max(abs(R), [], 1)' ./ scale);
end
