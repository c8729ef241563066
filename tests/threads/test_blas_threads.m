% grameig and batchsolve(A, F, 'lu') give the same bits under every setting of the modules' threads
% (OMP_NUM_THREADS) and the BLAS's (OPENBLAS_NUM_THREADS, or OMP_NUM_THREADS where it is unset),
% and so do skelfac's pivot rows; its Q and S come from the BLAS's QR and may differ in their last
% bits. OpenBLAS reads its setting when it loads, so each setting gets an octave-cli of its own,
% all of them working on the same inputs, written here.
1;

work = tempname();
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));
inputs = fullfile(work, 'inputs.bin');
randn('seed', 7);
% Large enough that grameig's team and the BLAS's threads both take part, with a decaying
% spectrum as in use; for the 'lu' path, orders at which a threaded factorisation gives other bits.
G = randn(2000, 600) * diag(0.97 .^ (0:599));
Ar = randn(200, 200, 6) + 20 * repmat(eye(200), [1, 1, 6]);
Fr = randn(200, 6);
Ac = complex(randn(40, 40, 8), randn(40, 40, 8)) + 8 * repmat(eye(40), [1, 1, 8]);
Fc = complex(randn(40, 8), randn(40, 8));
Y = randn(600, 20) * diag(2 .^ -(1:20)) * randn(20, 500);
save('-binary', inputs, 'G', 'Ar', 'Fr', 'Ac', 'Fc', 'Y');

settings = {
  'export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1'
  'export OMP_NUM_THREADS=4; unset OPENBLAS_NUM_THREADS'
  'export OMP_NUM_THREADS=2 OPENBLAS_NUM_THREADS=4'
  'export OMP_NUM_THREADS=4 OPENBLAS_NUM_THREADS=2'
};
names = {'U', 'lambda', 'Xr', 'Xc', 'I'};
results = cell(size(settings));
for k = 1:numel(settings)
  outputs = fullfile(work, sprintf('outputs-%d.bin', k));
  [status, output] = run_octave_child(strjoin({
    sprintf('load(''%s'');', inputs)
    '[U, lambda] = grameig(G, 30);'
    'Xr = batchsolve(Ar, Fr, ''lu'');'
    'Xc = batchsolve(Ac, Fc, ''lu'');'
    '[~, ~, I] = skelfac(Y, 1e-12);'
    sprintf('save(''-binary'', ''%s'', ''U'', ''lambda'', ''Xr'', ''Xc'', ''I'');', outputs)
    }, "\n"), settings{k});
  assert(status == 0 && isempty(output), '%s: %s', settings{k}, output);
  results{k} = load(outputs);
end
for k = 2:numel(settings)
  for name = names
    assert(isequal(results{k}.(name{1}), results{1}.(name{1})), ...
           '%s differs under "%s" from "%s"', name{1}, settings{k}, settings{1});
  end
end
