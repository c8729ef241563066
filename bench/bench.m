% The benchmarks of one thread setting: every module beside what an Octave user would otherwise
% pick, in the same run, and beside what a NumPy or SciPy user would call, in a Python process of
% its own on the same data and the same thread setting (bench/numpy_peer.m). scripts/bench.sh
% (make bench) runs it once per setting, each in its own octave-cli: OpenBLAS fixes its thread
% count when it loads, so OPENBLAS_NUM_THREADS and OMP_NUM_THREADS (the modules' own threads)
% are set before Octave starts.
printf('== %d thread(s): OPENBLAS_NUM_THREADS=%s OMP_NUM_THREADS=%s\n', bench_threads(), ...
       getenv('OPENBLAS_NUM_THREADS'), getenv('OMP_NUM_THREADS'));
numpy_peer('about');
printf('%-52s %3s  %9s %9s %9s  %9s %9s %9s  %9s %7s %7s  %9s %9s\n', 'case', 'thr', ...
       'module[s]', 'min', 'max', 'peer[s]', 'min', 'max', 'ratio', 'min', 'max', ...
       'err mod', 'err peer');
steps = bench_steps();
for k = 1:rows(steps)
  feval(['bench_' steps{k, 1}]);
end
