function count = bench_threads()
  % The thread setting of this run, as scripts/bench.sh starts it (OMP_NUM_THREADS), or the cores
  % this process may run on where it is unset, which the modules and the BLAS then take.
  count = str2double(getenv('OMP_NUM_THREADS'));
  if isnan(count), count = nproc(); end
end
