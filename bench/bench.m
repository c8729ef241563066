% Benchmarks every module against the route an Octave user would otherwise take. Each line
% gives medians of several repetitions measured in this run; only the ratios mean anything on a
% shared machine. Both sides run with the same BLAS thread setting.
% OpenBLAS fixes its thread count when it loads: make bench starts Octave with one thread.
printf('BLAS threads: OPENBLAS_NUM_THREADS=%s\n', getenv('OPENBLAS_NUM_THREADS'));
steps = {'coresave', 'skelfac', 'grameig', 'batchsolve'};
printf('%-44s %12s %12s %8s\n', 'case', 'module [s]', 'peer [s]', 'ratio');
for k = 1:numel(steps)
  feval(['bench_' steps{k}]);
end
% Peak memory of the TT file modules against their payload: fresh hosts, so it runs on its own.
printf('\n');
bench_peak_memory();
