function bench_loadsave()
  % coreload of 10^8 real doubles beside Octave's own load -binary of the same array: back to
  % back (each load right after the one before, its memory just freed), and after 3 s with the
  % memory idle before each load, where a hypervisor may have taken back free blocks of memory
  % that loads then get cold. Both sides take turns round by round.
  count = 1e8;
  reps = 5;
  [tt, bin, core, cleanup] = core_files(count);
  [~, ~, ~, loaded] = coreload(tt);
  if ~isequal(loaded, core)
    error('bench_loadsave: coreload loaded another core than the one saved');
  end
  clear core loaded;
  times = time_rounds({@() load_core(tt), @() load_binary(bin)}, reps);
  print_case('coreload 10^8 doubles back to back vs load -binary', times(:, 1), times(:, 2));
  times = zeros(reps, 2);
  for k = 1:reps
    pause(3); t0 = tic; load_core(tt); times(k, 1) = toc(t0);
    pause(3); t0 = tic; load_binary(bin); times(k, 2) = toc(t0);
  end
  print_case('coreload 10^8 doubles after 3 s idle vs load -binary', times(:, 1), times(:, 2));
end

function load_core(file)
  [d, r, n, core] = coreload(file);
end

function load_binary(file)
  s = load('-binary', file);
end
