function count = bench_threads()
  % The thread setting of this run, as scripts/bench.sh starts it (OMP_NUM_THREADS).
  count = str2double(getenv('OMP_NUM_THREADS'));
  if isnan(count), count = 0; end
end
