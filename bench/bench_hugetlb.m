function bench_hugetlb()
  % Loading large arrays in an Octave started with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 beside
  % one started without it, each in a fresh octave-cli: with the tunable, glibc asks for
  % transparent huge pages on its large allocations, so filling a new array takes one page fault
  % per 2 MB instead of 512. Both coreload and Octave's own load -binary of 10^8 real doubles.
  count = 1e8;
  mexdir = fileparts(which('coreload'));
  [tt, bin, core, cleanup] = core_files(count);
  clear core;
  reps = 5;
  script = [sprintf('addpath(''%s''); ', mexdir), ...
            sprintf('[d, r, n, core] = coreload(''%s''); s = load(''-binary'', ''%s''); ', tt, bin), ...
            sprintf('t = zeros(%d, 2); for k = 1:%d, ', reps, reps), ...
            sprintf('clear core s; t0 = tic; [d, r, n, core] = coreload(''%s''); t(k, 1) = toc(t0); ', tt), ...
            sprintf('clear core s; t0 = tic; s = load(''-binary'', ''%s''); t(k, 2) = toc(t0); end; ', bin), ...
            'printf(''times %.6f\n'', t);'];
  with = measure('GLIBC_TUNABLES=glibc.malloc.hugetlb=1', script, reps);
  without = measure('', script, reps);
  print_case('coreload 10^8 doubles, hugetlb=1 vs without', with(:, 1), without(:, 1));
  print_case('load -binary 10^8 doubles, hugetlb=1 vs without', with(:, 2), without(:, 2));
end

function times = measure(environment, script, reps)
  [status, out] = system(sprintf(['%s OPENBLAS_NUM_THREADS=%s OMP_NUM_THREADS=%s octave-cli ' ...
                                  '--no-gui --norc --silent --no-window-system --eval "%s" 2>&1'], ...
                                 environment, getenv('OPENBLAS_NUM_THREADS'), ...
                                 getenv('OMP_NUM_THREADS'), script));
  at = strfind(out, 'times ');
  if status ~= 0 || isempty(at)
    error('bench_hugetlb: the measuring run failed: %s', out);
  end
  times = reshape(sscanf(strrep(out(at(1):end), 'times', ''), '%f'), reps, 2);
end
