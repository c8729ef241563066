function bench_peak_memory()
  % Peak resident memory of saving and of loading a 10^8-element core, in each element type,
  % against the payload size. Each figure comes from a fresh octave-cli: the peak (VmHWM) is reset
  % once the input is in place, and a call adds its peak minus the resident memory at that point.
  % The host's own share is measured the same way with a reference MEX file that only takes the
  % input's data (saving) or hands back an output column of the same size (loading); the module's
  % figure is what remains beyond it.
  count = 1e8;
  mexdir = fileparts(which('coresave'));
  work = tempname(); mkdir(work);
  cleanup = onCleanup(@() remove_tree(work));
  here = fileparts(mfilename('fullpath'));
  [status, out] = system(sprintf('cd "%s" && mkoctfile --mex -o peak_memory_reference.mex "%s" 2>&1', ...
                                 work, fullfile(here, 'peak_memory_reference.cpp')));
  if status ~= 0, error('bench_peak_memory: building the reference failed: %s', out); end
  file = fullfile(work, 'core.tt');
  types = {'real double', 0, false, 8; 'complex double', 0, true, 16
           'real single', 1, false, 4; 'complex single', 1, true, 8};
  % The share is printed in percent: these lines are not time ratios for the benchmark chart.
  printf('%-44s %12s %12s %12s %8s\n', 'peak memory, 10^8 elements', 'module [MB]', 'host [MB]', ...
         'payload [MB]', 'module');
  for k = 1:rows(types)
    [name, precision, complex, element] = types{k, :};
    payload = count * element / 1e6;
    make = sprintf('core = randn(%d, 1);', count);
    if complex, make = [make sprintf(' core = complex(core, randn(%d, 1));', count)]; end
    module = measure(mexdir, work, make, sprintf('coresave(''%s'', 1, [1 1], %d, core, %d);', file, count, precision));
    host = measure(mexdir, work, make, 'peak_memory_reference(core);');
    print_memory(['save ' name], module - host, host, payload);
    module = measure(mexdir, work, '', sprintf('[d, r, n, core] = coreload(''%s'');', file));
    host = measure(mexdir, work, '', sprintf('core = peak_memory_reference(%d, %d);', count, complex));
    print_memory(['load ' name], module - host, host, payload);
  end
end

function added = measure(mexdir, work, prepare, call)
  % Runs prepare, then call, in a fresh octave-cli; the peak resident MB the call added.
  script = [sprintf('addpath(''%s''); addpath(''%s''); ', mexdir, work), prepare, ...
            ' fid = fopen(''/proc/self/clear_refs'', ''w''); fputs(fid, ''5''); fclose(fid);', ...
            ' s = fileread(''/proc/self/status'');', ...
            ' base = sscanf(s(strfind(s, ''VmRSS:'') + 6:end), ''%d'', 1); ', call, ...
            ' s = fileread(''/proc/self/status'');', ...
            ' peak = sscanf(s(strfind(s, ''VmHWM:'') + 6:end), ''%d'', 1);', ...
            ' printf(''peak %d %d\n'', base, peak);'];
  [status, out] = system(sprintf(['OPENBLAS_NUM_THREADS=1 octave-cli --no-gui --norc --silent ' ...
                                  '--no-window-system --eval "%s" 2>&1'], script));
  values = sscanf(out(strfind(out, 'peak ')(end) + 5:end), '%d');
  if status ~= 0 || numel(values) < 2
    error('bench_peak_memory: the measuring run failed: %s', out);
  end
  added = (values(2) - values(1)) * 1024 / 1e6;
end

function print_memory(name, module, host, payload)
  % Differences of a few hundred kB either way are noise: none is shown below zero.
  module = max(module, 0);
  printf('%-44s %12.1f %12.1f %12.1f %7.0f%%\n', name, module, host, payload, 100 * module / payload);
end
