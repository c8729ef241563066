function bench_unset()
  % batchsolve(A, F, 'lu') at the orders where LAPACK's own threads come into play, in an Octave
  % started as users start it, with neither OMP_NUM_THREADS nor OPENBLAS_NUM_THREADS set: the
  % module and the BLAS may each take every usable core. scripts/bench.sh sets each case beside
  % the same one in the run at 1 thread (bench_batchsolve's).
  printf('== no thread variables set: %d usable cores\n', bench_threads());
  for c = [100 64; 100 200; 200 64]'
    [A, F, name] = batch_systems(c(1), c(2));
    print_module(name, @() batchsolve(A, F, 'lu'), 9);
  end
end
