function bench_batchsolve()
  % batchsolve, by the host's mldivide (the default) and by LU inside the module ('lu'), beside
  % what a user would write instead: a loop of backslashes, one backslash on the sparse
  % block-diagonal matrix of all K blocks (its index vectors made beforehand, as a user solving
  % many batches of one shape would keep them), and NumPy's numpy.linalg.solve on the (K, n, n)
  % stack. Many small systems, where the cost around each call shows (up to order 32 'lu' solves
  % them by the module's own LU), and fewer larger ones, up to the orders where LAPACK's own
  % threads come into play. Each side's accuracy is the largest
  % backward error of its K solutions, |A_i x_i - f_i| / (|A_i| |x_i| + |f_i|) in the infinity
  % norm.
  % n, K, and the peers beside the 'lu' path; the cases with the sparse peer time the host path
  % too.
  cases = {4, 20000, {'loop', 'sparse'}
           16, 5000, {'loop', 'sparse'}
           50, 500, {'loop', 'sparse', 'numpy'}
           4, 100000, {'numpy'}
           16, 100000, {'numpy'}
           100, 64, {'loop', 'numpy'}
           100, 200, {'loop', 'numpy'}
           200, 64, {'loop', 'numpy'}};
  for c = 1:rows(cases)
    [n, K, peers] = cases{c, :};
    [A, F, lu_name] = batch_systems(n, K);
    paths = {'lu'};
    if any(strcmp(peers, 'sparse')), paths = {'', 'lu'}; end
    for path = paths
      if isempty(path{1})
        module = @() batchsolve(A, F);
        name = sprintf('batchsolve n=%d K=%d', n, K);
      else
        module = @() batchsolve(A, F, 'lu');
        name = lu_name;
      end
      module_err = backward_error(A, F, module());
      octave_peers = {};
      if any(strcmp(peers, 'loop'))
        octave_peers(end+1, :) = {'backslash loop', @() backslash_loop(A, F)};
      end
      if any(strcmp(peers, 'sparse'))
        [I, J] = ndgrid(1:n, 1:n);
        I = I(:) + n * (0:K-1); J = J(:) + n * (0:K-1);
        octave_peers(end+1, :) = {'sparse block-diagonal', ...
                                  @() reshape(sparse(I(:), J(:), A(:), n * K, n * K) \ F(:), n, K)};
      end
      if ~isempty(octave_peers)
        times = time_rounds([{module}, octave_peers(:, 2)'], 7);
        for k = 1:rows(octave_peers)
          print_case([name ' vs ' octave_peers{k, 1}], times(:, 1), times(:, k + 1), module_err, ...
                     backward_error(A, F, octave_peers{k, 2}()));
        end
      end
      if ~isempty(path{1}) && any(strcmp(peers, 'numpy'))
        % NumPy in a process of its own, just after the module's rounds here.
        module_times = time_rounds({module}, 7);
        [numpy_times, X] = numpy_peer('solve', 7, {}, A, F);
        print_case([name ' vs numpy.linalg.solve'], module_times, numpy_times, module_err, ...
                   backward_error(A, F, X), false);
      end
      print_module(name, module, 9);
    end
  end
  lu_complex();
end

function lu_complex()
  % Complex systems of order 32, the largest the module's own LU solves, beside the loop of
  % backslashes a user would write instead.
  [A, F, name] = batch_systems(32, 2000);
  randn('seed', 32);
  A = A + 1i * randn(size(A));
  F = F + 1i * randn(size(F));
  module = @() batchsolve(A, F, 'lu');
  times = time_rounds({module, @() backslash_loop(A, F)}, 7);
  print_case([name ' complex vs backslash loop'], times(:, 1), times(:, 2), ...
             backward_error(A, F, module()), backward_error(A, F, backslash_loop(A, F)));
  print_module([name ' complex'], module, 9);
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
