% batchsolve through the real host: the 'lu' path against the host's own backslash, which third
% inputs take it (watched through a function named mldivide put first on the path), and a system
% too large for the memory left in a child process.
randn('seed', 5);
% The host's own answer, system by system.
by_loop = @(A3, F) cell2mat(arrayfun(@(i) A3(:, :, i) \ F(:, i), 1:columns(F), ...
                                     'UniformOutput', false));
n = 5; K = 7;
A3 = randn(n, n, K) + n * repmat(eye(n), [1, 1, K]);
A = reshape(A3, n, n * K);
F = randn(n, K);

% The usage line, the default path's results on real and complex mixes, its empty batches and
% refusals, and the calls to mldivide with their errors and odd results are checked by the help
% file's test blocks, which an installed package runs too; here what they do not hold.
expected = by_loop(A3, F);
Ai = randn(n, n, K); Fi = randn(n, K);

%% 'lu': each system by LU with partial pivoting, without the host; the solutions agree with
%% backslash to rounding scaled by each system's condition, in every mix of real and complex.
for mix = {{A3, F}, {A, F}, {A3 + 1i * Ai, F}, {A3, F + 1i * Fi}, {A3 + 1i * Ai, F + 1i * Fi}}
  [Am, Fm] = mix{1}{:};
  clear ans;
  assert(evalc('X = batchsolve(Am, Fm, ''lu'');'), '');
  assert(isequal(size(X), [n, K]) && iscomplex(X) == (iscomplex(Am) || iscomplex(Fm)));
  Am = reshape(Am, n, n, K);
  for i = 1:K
    x = Am(:, :, i) \ Fm(:, i);
    assert(norm(X(:, i) - x) <= 10 * n * eps * cond(Am(:, :, i)) * norm(x));
  end
end
% Singular systems (an exactly zero pivot) are reported one line each, counted from 0, with their
% columns zero; the others are solved.
As = A3;
As(:, :, 2) = 0;
As(:, end, 6) = 0;
printed = evalc('X = batchsolve(As, F, ''lu'');');
assert(printed, sprintf('LU found system %d singular\n', [1, 5]));
assert(all(all(X(:, [2, 6]) == 0)));
for i = [1, 3, 4, 5, 7]
  assert(norm(X(:, i) - expected(:, i)) <= 10 * n * eps * cond(As(:, :, i)) * norm(expected(:, i)));
end
Asc = As + 1i * Ai;
Asc(:, :, 2) = 0;
Asc(:, end, 6) = 0;
assert(evalc('Xc = batchsolve(Asc, F, ''lu'');'), printed);
assert(iscomplex(Xc) && all(all(Xc(:, [2, 6]) == 0)));
% Empty batches, and the refusals of the default path.
assert(isequal(size(batchsolve(A3, zeros(n, 0), 'lu')), [n, 0]));
assert(isequal(size(batchsolve(zeros(0, 0), zeros(0, 4), 'lu')), [0, 4]));
clear ans;
assert(evalc('batchsolve(single(A), F, ''lu'');'), sprintf("A must be a full double array\n"));
assert(~exist('ans', 'var'));

%% 'lu' on both sides of the crossover (the module's own LU up to order 32, LAPACK above):
%% backslash's solutions to rounding scaled by each system's condition.
for n_lu = [1, 2, 4, 16, 32, 33]
  Al = randn(n_lu, n_lu, 6);
  Fl = randn(n_lu, 6);
  for mix = {{Al, Fl}, {Al + 1i * randn(size(Al)), Fl}, {Al, Fl + 1i * randn(size(Fl))}}
    [Am, Fm] = mix{1}{:};
    X = batchsolve(Am, Fm, 'lu');
    for i = 1:columns(Fm)
      x = Am(:, :, i) \ Fm(:, i);
      assert(norm(X(:, i) - x) <= 10 * n_lu * eps * cond(Am(:, :, i)) * norm(x));
    end
  end
end

%% 'lu' keeps its bits on more threads: the same batches, large enough to be shared out, solved
%% again in a host of its own with two threads (this one has one).
make_batches = strjoin({
  'randn(''seed'', 21);'
  'A4 = randn(4, 4, 20000); F4 = randn(4, 20000);'
  'A16 = randn(16, 16, 2000) + 1i * randn(16, 16, 2000); F16 = randn(16, 2000);'
  'X4 = batchsolve(A4, F4, ''lu''); X16 = batchsolve(A16, F16, ''lu'');'
  }, "\n");
eval(make_batches);
file = [tempname() '.bin'];
[status, output] = run_octave_child([make_batches, "\n", ...
                                     sprintf('save(''-binary'', ''%s'', ''X4'', ''X16'');', file)], ...
                                    'export OMP_NUM_THREADS=2');
assert(status == 0, 'status %d: %s', status, output);
on_two = load(file);
delete(file);
assert(same_bits(on_two.X4, X4) && same_bits(on_two.X16, X16));

%% The calls to mldivide, watched through a function of that name first on the path that records
%% its arguments.
global watched_calls
folder = tempname();
mkdir(folder);
file = fopen(fullfile(folder, 'mldivide.m'), 'w');
fprintf(file, '%s\n', ...
  'function x = mldivide(a, b)', ...
  '  global watched_calls', ...
  '  watched_calls{end + 1} = {a, b};', ...
  '  x = builtin(''mldivide'', a, b);', ...
  'end');
fclose(file);
warning('off', 'Octave:shadowed-function');
addpath(folder);
unwind_protect
  % Systems of order 0: one call each, with a 0 x 0 matrix and a 0 x 1 right-hand side.
  watched_calls = {};
  batchsolve(zeros(0, 0), zeros(0, 3));
  assert(numel(watched_calls) == 3);
  assert(all(cellfun(@(c) isequal(size(c{1}), [0, 0]) && isequal(size(c{2}), [0, 1]), ...
                     watched_calls)));

  % Only the exact text 'lu' takes the LU path, which calls no mldivide; any other third input
  % takes the host's.
  watched_calls = {};
  batchsolve(A, F, 'lu');
  assert(isempty(watched_calls));
  for third = {'LU', 'lu ', ['l'; 'u'], {'lu'}, 3, 'mldivide', ''}
    watched_calls = {};
    assert(isequal(batchsolve(A, F, third{1}), expected));
    assert(numel(watched_calls) == K);
  end
unwind_protect_cleanup
  rmpath(folder);
  delete(fullfile(folder, 'mldivide.m'));
  rmdir(folder);
  clear -global watched_calls
end_unwind_protect

%% A system too large for the memory left fails alone: the host's mldivide runs out of memory on
%% system 1 (its LU factors need a copy of the matrix) and the identities around it are solved.
%% The limit on the address space is set in a host of its own, just above what it holds once A is
%% made: room for batchsolve's scratch matrix, the copy the call to mldivide makes of it and half
%% a matrix more, but not for the factors.
if under_sanitizer()
  printf('the out-of-memory case of batchsolve is skipped under the sanitizer\n');
else
  [status, output] = run_octave_child(strjoin({
    'n = 4000;'
    '% The BLAS takes its working buffers on first use, which it could not do under the limit.'
    'x = (triu(rand(200)) + 200 * eye(200)) \ ones(200, 1); x = rand(200) \ ones(200, 1);'
    'A = [eye(n), rand(n), eye(n)]; F = ones(n, 3);'
    'limit_address_space(20 * n^2);'
    'X = batchsolve(A, F);'
    'printf(''solved %d %d %d\n'', sum(abs(X)));'
    }, "\n"));
  assert(status == 0, 'status %d: %s', status, output);
  assert(strcmp(output, "mldivide returned with error 1 on system 1\nsolved 4000 0 4000\n"), 'got: %s', output);
end
