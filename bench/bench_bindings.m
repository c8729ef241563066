function bench_bindings()
  % The two bindings of the same modules beside each other and beside what an Octave user would
  % otherwise pick: the Octave-native modules (on the path under their own names) and the MEX
  % files beside them in the build tree (../mex, copied under <name>_mex), loading and saving 10^7 and 10^8 doubles, real
  % and complex, against load -binary and save -binary, and the numerical modules native against
  % MEX on inputs whose outputs are large. Bits are the same on both (tests/bindings/); the
  % err columns give the largest difference from the peer's result.
  mexdir = fullfile(fileparts(fileparts(which('coreload'))), 'mex');
  work = tempname(); mkdir(work);
  cleanup = onCleanup(@() remove_tree(work));
  steps = bench_steps();
  names = [steps{:, 2}];
  for k = 1:numel(names)
    copyfile(fullfile(mexdir, [names{k} '.mex']), fullfile(work, [names{k} '_mex.mex']));
  end
  addpath(work);
  file = fullfile(work, 'core.tt');
  octave_file = fullfile(work, 'core.bin');
  cases = {'10^7 real double', 1e7, false, 7
           '10^8 real double', 1e8, false, 5
           '10^7 complex double', 1e7, true, 7
           '5*10^7 complex double', 5e7, true, 3};
  for k = 1:rows(cases)
    [name, count, is_complex, reps] = cases{k, :};
    core = randn(count, 1);
    if is_complex, core = complex(core, randn(count, 1)); end
    coresave(file, 1, [1 1], count, core, 0);
    d = 1; r = [1; 1]; n = count;
    save('-binary', octave_file, 'd', 'r', 'n', 'core');
    clear core;
    times = time_rounds({@() load_all(@coreload, file), @() load_all(@coreload_mex, file), ...
                         @() load('-binary', octave_file)}, reps);
    print_case(sprintf('load %s native vs MEX', name), times(:, 1), times(:, 2));
    print_case(sprintf('load %s native vs load -binary', name), times(:, 1), times(:, 3));
    print_case(sprintf('load %s MEX vs load -binary', name), times(:, 2), times(:, 3));
    print_module(['load ' name ' native'], @() load_all(@coreload, file), reps);
    [~, ~, ~, core] = coreload(file);
    times = time_rounds({@() coresave(file, 1, [1 1], count, core, 0), ...
                         @() coresave_mex(file, 1, [1 1], count, core, 0), ...
                         @() octave_save(octave_file, d, r, n, core)}, reps);
    print_case(sprintf('save %s native vs MEX', name), times(:, 1), times(:, 2));
    print_case(sprintf('save %s native vs save -binary', name), times(:, 1), times(:, 3));
    clear core;
  end

  randn('seed', 3);
  Y = randn(3000, 40) * randn(40, 3000);
  times = time_rounds({@() skelfac(Y, 1e-10), @() skelfac_mex(Y, 1e-10)}, 5);
  [Q, S] = skelfac(Y, 1e-10);
  [Qm, Sm] = skelfac_mex(Y, 1e-10);
  print_case('skelfac 3000x3000 rank 40 native vs MEX', times(:, 1), times(:, 2), ...
             max(abs(Q(:) - Qm(:))) + max(abs(S(:) - Sm(:))), 0);
  A = randn(3000, 1500) * diag(0.9 .^ (1:1500));
  times = time_rounds({@() grameig(A, 50), @() grameig_mex(A, 50)}, 5);
  print_case('grameig 3000x1500 r=50 native vs MEX', times(:, 1), times(:, 2), ...
             max(abs(grameig(A, 50)(:) - grameig_mex(A, 50)(:))), 0);
  K = 2e5;
  As = randn(4, 4, K) + 4 * repmat(eye(4), [1 1 K]);
  F = randn(4, K);
  times = time_rounds({@() batchsolve(As, F, 'lu'), @() batchsolve_mex(As, F, 'lu')}, 5);
  print_case('batchsolve lu n=4 K=2*10^5 native vs MEX', times(:, 1), times(:, 2), ...
             max(max(abs(batchsolve(As, F, 'lu') - batchsolve_mex(As, F, 'lu')))), 0);
end

function octave_save(file, d, r, n, core)
  save('-binary', file, 'd', 'r', 'n', 'core');
end

function load_all(reader, file)
  [d, r, n, core] = reader(file);
end
