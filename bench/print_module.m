function print_module(key, times)
  % The module's own times for one case, for the comparison across the thread settings that
  % scripts/bench.sh makes: "module KEY | THREADS MEDIAN MIN MAX".
  printf('module %s | %d %.6f %.6f %.6f\n', key, bench_threads(), median(times), min(times), ...
         max(times));
end
