function bench_skelfac()
  % skelfac against the same algorithm as a plain Octave loop, on a matrix and on a three-way
  % array of 2.25e6 entries and rank 40, and the memory traffic its steps reach beside a plain
  % copy of Y.
  randn('seed', 1);
  tol = 1e-12;
  cases = {'skelfac 1500 x 1500, rank 40', randn(1500, 40) * randn(40, 1500);
           'skelfac 150 x 120 x 125, rank 40', ...
           reshape(randn(150, 40) * randn(40, 120 * 125), 150, 120, 125)};
  for k = 1:rows(cases)
    [name, Y] = cases{k, :};
    [Q, ~, I] = skelfac(Y, tol);
    [~, ~, I_peer] = skelfac_loop(Y, tol);
    if ~isequal(I, I_peer)
      printf('%s: the loop chose other pivot rows\n', name);
    end
    t_module = median_time(@() skelfac(Y, tol), 7);
    t_peer = median_time(@() skelfac_loop(Y, tol), 3);
    print_ratio(name, t_module, t_peer);

    % The steps alone: the same call without steps (tol = 1) takes the copy of Y, the scan for
    % its largest entry and a QR factorisation of one column. Each step scans the residual
    % (8 bytes an entry) and updates it in place (8 read, 8 written).
    r = columns(Q);
    t_steps = t_module - median_time(@() skelfac(Y, 1), 7);
    t_copy = median_time(@() copy_of(Y), 15);
    steps_rate = 24 * numel(Y) * r / t_steps;
    copy_rate = 16 * numel(Y) / t_copy;
    printf('  %d steps: %.1f GB/s; plain copy of Y: %.1f GB/s; %.2f of the copy''s rate\n', ...
           r, steps_rate / 1e9, copy_rate / 1e9, steps_rate / copy_rate);
  end
end

function B = copy_of(Y)
  % A copy of Y's data: writing one entry makes Octave unshare the array.
  B = Y;
  B(1) = 0;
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
