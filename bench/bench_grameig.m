function bench_grameig()
  % grameig on 3000 x 1500 matrices whose spectrum decays, the use it is made for (singular values
  % 0.9^k between random orthogonal bases), beside the full eig(A'*A), eigs(A'*A, r), svds(A, r)
  % and the same algorithm as an Octave loop, for r = 20 and 50, and beside SciPy's eigsh on A'A
  % as a LinearOperator (A'A never formed) and NumPy's svd(A), every peer computing the
  % eigenvectors (or singular vectors) too, as grameig does. Each side's accuracy is the
  % largest relative error of its r eigenvalues against those of eig(A'*A); the module's errors
  % of the first, middle and last of them follow on a line of their own. eigsh also runs at
  % grameig's accuracy (the settings that reach it on every eigenvalue), and with several
  % cores grameig on two threads is set beside itself on one. Last, a matrix with a flat
  % spectrum (randn), where pivoted Cholesky does not find the leading eigenpairs.
  m = 3000; n = 1500;
  randn('seed', 5);
  [P, ~] = qr(randn(m, n), 0); [W, ~] = qr(randn(n));
  A = P * diag(0.9 .^ (0:n-1)') * W';
  clear P W;
  full = sort(eig(A' * A), 'descend');
  % NumPy's SVD does not depend on r: one measurement serves both.
  [svd_times, svd_values] = numpy_peer('svd', 3, {50}, A);
  for r = [20 50]
    [~, lambda] = grameig(A, r);
    [~, lambda_loop] = octave_loop(A, r);
    if norm(lambda - lambda_loop) > 1e-10 * norm(lambda)
      error('bench_grameig: grameig and the Octave loop disagree');
    end
    errors = relative_errors(lambda, full);
    name = sprintf('grameig %dx%d decaying r=%d', m, n, r);
    peers = {'eig(A''*A)', @() top_of_eig(A, r), 3
             'eigs(A''*A, r)', @() values_of_eigs(A, r), 5
             'svds(A, r)', @() values_of_svds(A, r), 3
             'Octave loop', @() octave_loop_values(A, r), 7};
    for k = 1:rows(peers)
      [peer, call, reps] = peers{k, :};
      times = time_rounds({@() grameig(A, r), call}, reps);
      print_case([name ' vs ' peer], times(:, 1), times(:, 2), max(errors), ...
                 max(relative_errors(call(), full)));
    end
    % The Python peers in a process of their own, just after the module's rounds here.
    module_times = time_rounds({@() grameig(A, r)}, 5);
    [eigsh_times, eigsh_values] = numpy_peer('eigsh', 5, {r}, A);
    print_case([name ' vs scipy eigsh(A''A operator)'], module_times, eigsh_times, max(errors), ...
               max(relative_errors(eigsh_values, full)), false);
    print_case([name ' vs numpy.linalg.svd(A)'], module_times, svd_times, max(errors), ...
               max(relative_errors(svd_values(1:r), full)), false);
    print_eigsh_matched(name, A, r, full, errors, module_times);
    print_module(name, @() grameig(A, r), 9);
    if bench_threads() > 1
      print_two_threads(name, A, r);
    end
    printf('  %s: relative error of eigenvalue 1 %.1e, %d %.1e, %d %.1e\n', name, errors(1), ...
           r / 2, errors(r / 2), r, errors(r));
  end

  A = randn(m, n);
  full = sort(eig(A' * A), 'descend');
  r = 20;
  [~, lambda] = grameig(A, r);
  times = time_rounds({@() grameig(A, r), @() values_of_eigs(A, r)}, 5);
  print_case(sprintf('grameig %dx%d flat (randn) r=%d vs eigs(A''*A, r)', m, n, r), times(:, 1), ...
             times(:, 2), max(relative_errors(lambda, full)), ...
             max(relative_errors(values_of_eigs(A, r), full)));
  printf('  flat spectrum: largest eigenvalue %.0f by grameig, %.0f by eig\n', max(lambda), full(1));
end

function print_eigsh_matched(name, A, r, full, errors, module_times)
  % SciPy's eigsh on A'A as an operator at grameig's accuracy rather than at its own: with the
  % settings (tol, and the count of Lanczos vectors ncv) that find each of the r leading
  % eigenvalues at least as accurately as grameig does with the fewest products, which
  % bench/numpy_peers.py finds before the timing (errors: grameig's, the largest eigenvalue
  % first).
  [times, values, settings] = numpy_peer('eigsh_matched', 5, {r}, A, full(1:r), errors);
  peer_errors = relative_errors(values, full);
  print_case([name ' vs scipy eigsh(A''A operator) matched'], module_times, times, ...
             max(errors), max(peer_errors), false);
  if settings(2) > 0
    reached = sprintf('with ncv %d, tol %.1e', settings(2), settings(1));
  else
    reached = 'at no setting tried: timed at its defaults';
  end
  printf('  %s: eigsh reaches grameig''s accuracy on each eigenvalue %s; its largest error %.1e, eigenvalue 1 %.1e\n', ...
         name, reached, max(peer_errors), peer_errors(1));
end

function print_two_threads(name, A, r)
  % grameig on two threads beside itself on one, round by round in this process: the module
  % reads OMP_NUM_THREADS at every call (the BLAS keeps the count it started with, and grameig
  % holds it to one thread anyway).
  setting = getenv('OMP_NUM_THREADS');
  times = time_rounds({@() on_threads('2', A, r), @() on_threads('1', A, r)}, 9);
  setenv('OMP_NUM_THREADS', '2');
  print_case([name ' at 2 threads vs itself at 1'], times(:, 1), times(:, 2));
  if isempty(setting)
    unsetenv('OMP_NUM_THREADS');
  else
    setenv('OMP_NUM_THREADS', setting);
  end
end

function on_threads(count, A, r)
  setenv('OMP_NUM_THREADS', count);
  grameig(A, r);
end

function errors = relative_errors(values, full)
  % The relative errors of values, sorted in descending order, against the leading ones of full.
  values = sort(values(:), 'descend');
  errors = abs(values - full(1:numel(values))) ./ abs(full(1:numel(values)));
end

% Each peer as a user after the leading eigenpairs calls it; the eigenvalues come back.
function lambda = top_of_eig(A, r)
  [V, D] = eig(A' * A);
  lambda = diag(D)(end-r+1:end);
end

function lambda = values_of_eigs(A, r)
  [V, D] = eigs(A' * A, r);
  lambda = diag(D);
end

function lambda = values_of_svds(A, r)
  [U, S, V] = svds(A, r);
  lambda = diag(S) .^ 2;
end

function lambda = octave_loop_values(A, r)
  [~, lambda] = octave_loop(A, r);
end

% The same steps as grameig, in Octave: Gram column, residual, normalisation, QR of the basis
% with the new column, eigen-decomposition of the small core matrix, rotation.
function [U, lambda] = octave_loop(A, r)
  n = columns(A);
  delta = sumsq(A, 1)';
  noise_level = n * eps * max([delta; 0]);
  U = zeros(n, 0);
  lambda = zeros(0, 1);
  for k = 1:min(r, n)
    [~, p] = max(abs(delta));
    c = A' * A(:, p) - U * (lambda .* U(p, :)');
    s = sqrt(abs(c(p)));
    if s < 1e-300 || c(p) <= noise_level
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
