function bench_skelfac()
  % skelfac beside what a user would pick instead to compress a matrix: the truncated SVD, the
  % column-pivoted QR [Q, R, p] = qr(Y, 0), a randomized range finder (a Gaussian sketch of
  % skelfac's rank plus 10 columns, truncated back by the SVD of Q'*Y) and the same cross
  % approximation written as an Octave loop. Each peer is cut at the rank skelfac reaches, and
  % each side's accuracy is max|Y - Q*S| / max|Y|. The matrix has a known decaying spectrum:
  % singular values 10^(-k/4), k = 0, 1, ..., between random orthogonal bases. The range finder
  % is handed the rank, which skelfac finds from tol. Beside them, in Python: the same randomized
  % range finder in NumPy, and SciPy's interpolative decomposition (interp_decomp, Y ~ B*P with
  % B columns of Y) of that rank.
  randn('seed', 1);
  n = 1500;
  tol = 1e-10;
  [U, ~] = qr(randn(n)); [V, ~] = qr(randn(n));
  Y = U * diag(10 .^ (-(0:n-1)' / 4)) * V';
  clear U V;
  [Q, S] = skelfac(Y, tol);
  r = columns(Q);
  err = @(Q, S) max(max(abs(Y - Q * S))) / max(abs(Y(:)));
  module_err = err(Q, S);
  name = sprintf('skelfac %dx%d r=%d', n, n, r);

  peers = {'truncated svd', @() svd_cut(Y, r), 3
           'qr(Y, 0) pivoted', @() qr_cut(Y, r), 5
           'random range finder', @() range_finder(Y, r, 10), 5
           'Octave loop', @() skelfac_loop(Y, tol), 5};
  % The module is timed beside each peer in turn; the SVD, which takes seconds, fewer times.
  for k = 1:rows(peers)
    [peer, call, reps] = peers{k, :};
    times = time_rounds({@() skelfac(Y, tol), call}, reps);
    [Qp, Sp] = call();
    print_case([name ' vs ' peer], times(:, 1), times(:, 2), module_err, err(Qp, Sp));
  end
  % The Python peers in a process of their own, just after the module's rounds here.
  python_peers = {'numpy range finder', 'range_finder', {r, 10}
                  'scipy interp_decomp', 'interp_decomp', {r}};
  for k = 1:rows(python_peers)
    [peer, kind, parameters] = python_peers{k, :};
    module_times = time_rounds({@() skelfac(Y, tol)}, 5);
    [peer_times, Qp, Sp] = numpy_peer(kind, 5, parameters, Y);
    print_case([name ' vs ' peer], module_times, peer_times, module_err, err(Qp, Sp), false);
  end
  print_module(name, @() skelfac(Y, tol), 9);
end

function [Q, S] = svd_cut(Y, r)
  [U, D, V] = svd(Y);
  Q = U(:, 1:r);
  S = D(1:r, 1:r) * V(:, 1:r)';
end

function [Q, S] = qr_cut(Y, r)
  [Q, R, p] = qr(Y, 0);
  Q = Q(:, 1:r);
  S = zeros(r, columns(Y));
  S(:, p) = R(1:r, :);
end

function [Q, S] = range_finder(Y, r, oversampling)
  [Q, ~] = qr(Y * randn(columns(Y), r + oversampling), 0);
  [Ub, Db, Vb] = svd(Q' * Y, 'econ');
  Q = Q * Ub(:, 1:r);
  S = Db(1:r, 1:r) * Vb(:, 1:r)';
end

function [Q, S, I] = skelfac_loop(Y, tol)
  % The same cross approximation written as a plain Octave loop.
  n = size(Y, 1);
  E = reshape(Y, n, []);
  m = columns(E);
  rmax = min(n, m);
  thr = max(abs(E(:))) * tol;
  U = zeros(n, rmax);
  V = zeros(m, rmax);
  I = zeros(1, rmax);
  r = 0;
  while r < rmax
    [top, p] = max(abs(E(:)));
    if thr >= top
      break;
    end
    i = mod(p - 1, n) + 1;
    j = (p - i) / n + 1;
    r = r + 1;
    I(r) = i;
    U(:, r) = E(:, j);
    V(:, r) = E(i, :)' * (1 / E(i, j));
    E = E - U(:, r) * V(:, r)';
  end
  [Q, R] = qr(U(:, 1:r), 0);
  S = R * V(:, 1:r)';
  I = I(1:r);
end
