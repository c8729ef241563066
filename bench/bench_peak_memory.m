function bench_peak_memory()
  % Peak resident memory of saving and of loading a 10^8-element core, in each element type, and
  % of batchsolve(A, F, 'lu') on 10^8 systems of order 1, against the size of the call's outputs
  % (for a save: its payload), for both bindings: the Octave-native modules, on the path, and the
  % MEX files beside them in the build tree (../mex). Each figure comes from a fresh octave-cli:
  % the peak (VmHWM) is reset once the input is in place, and a call adds its peak minus the
  % resident memory at that point. Octave copies every output of a MEX file when the call returns,
  % so there a load peaks near twice its outputs; a native module's outputs are handed over as
  % they are.
  count = 1e8;
  native = fileparts(which('coresave'));
  dirs = {'native', native; 'MEX', fullfile(fileparts(native), 'mex')};
  work = tempname(); mkdir(work);
  cleanup = onCleanup(@() remove_tree(work));
  file = fullfile(work, 'core.tt');
  types = {'real double', 0, false, 8; 'complex double', 0, true, 16
           'real single', 1, false, 4; 'complex single', 1, true, 8};
  % The share is printed in percent: these lines are not time ratios for the benchmark chart.
  printf('%-52s %12s %12s %8s\n', 'peak memory, 10^8 elements', 'added [MB]', 'output [MB]', 'share');
  for b = 1:rows(dirs)
    [binding, dir] = dirs{b, :};
    for k = 1:rows(types)
      [name, precision, complex, element] = types{k, :};
      payload = count * element / 1e6;
      make = sprintf('core = randn(%d, 1);', count);
      if complex, make = [make sprintf(' core = complex(core, randn(%d, 1));', count)]; end
      added = measure(dir, work, make, sprintf('coresave(''%s'', 1, [1 1], %d, core, %d);', file, count, precision));
      print_memory(sprintf('save %s, %s', name, binding), added, payload);
      added = measure(dir, work, '', sprintf('[d, r, n, core] = coreload(''%s'');', file));
      print_memory(sprintf('load %s, %s', name, binding), added, count * (complex + 1) * 8 / 1e6);
    end
    make = sprintf('A = 2 * ones(1, 1, %d); F = ones(1, %d);', count, count);
    added = measure(dir, work, make, 'X = batchsolve(A, F, ''lu'');');
    print_memory(sprintf('batchsolve lu, 10^8 systems of order 1, %s', binding), added, count * 8 / 1e6);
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

function print_memory(name, added, output)
  % Differences of a few hundred kB either way are noise: none is shown below zero.
  added = max(added, 0);
  printf('%-52s %12.1f %12.1f %7.0f%%\n', name, added, output, 100 * added / output);
end
