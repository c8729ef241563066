function print_module(key, call, reps)
  % Times the module's call alone, reps rounds after a warm-up, for the comparison across the
  % thread settings that scripts/bench.sh makes: "module KEY | THREADS MEDIAN MIN MAX". Alone,
  % since right after a peer that ran the BLAS on several threads those threads still spin for
  % a while, and would weigh on the module's figure at one setting and not at the other.
  times = time_rounds({call}, reps);
  printf('module %s | %d %.6f %.6f %.6f\n', key, bench_threads(), median(times), min(times), ...
         max(times));
end
