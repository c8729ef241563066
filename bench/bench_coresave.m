function bench_coresave()
  % Saving and loading TT files beside what an Octave user would otherwise write: Octave's own
  % binary format holding the same four variables (save -binary, or -float-binary for single
  % precision; saves over a file and as a new one), the TT format written and read by an
  % fopen/fwrite/fread script, and, for a load, creating the array plus reading the file's
  % bytes, what any loader must at least do; and, in Python, numpy.fromfile of the header's
  % integers and the payload, converted to doubles as coreload returns them.
  work = tempname(); mkdir(work);
  cleanup = onCleanup(@() remove_tree(work));
  file = fullfile(work, 'core.tt');
  plain_file = fullfile(work, 'plain.tt');
  octave_file = fullfile(work, 'core.bin');
  big = 1e7;
  cases = {'10^7 real double', 1, [1 1], big, randn(big, 1), 0
           '10^7 real single', 1, [1 1], big, randn(big, 1), 1
           '300-element train', 3, [1 5 6 1], [4 6 5], randn(300, 1), 0};
  for k = 1:rows(cases)
    [name, d, r, n, core, precision] = cases{k, :};
    reps = 5 + 20 * (numel(core) < 1000);
    octave_option = {'-binary', '-float-binary'}{precision + 1};
    % The script writes the very bytes coresave does, so both sides do the same work.
    coresave(file, d, r, n, core, precision);
    tt_save_plain(plain_file, d, r, n, core, precision);
    if ~isequal(file_bytes(file), file_bytes(plain_file))
      error('bench_coresave: the fwrite script and coresave wrote different files for %s', name);
    end

    times = time_rounds({@() coresave(file, d, r, n, core, precision), ...
                         @() octave_save(octave_option, octave_file, d, r, n, core), ...
                         @() tt_save_plain(plain_file, d, r, n, core, precision)}, reps);
    print_case(sprintf('save %s vs save %s', name, octave_option), times(:, 1), times(:, 2));
    print_case(sprintf('save %s vs fwrite script', name), times(:, 1), times(:, 3));
    print_module(['save ' name], @() coresave(file, d, r, n, core, precision), reps);
    times = new_file_rounds({@() coresave(file, d, r, n, core, precision), ...
                             @() octave_save(octave_option, octave_file, d, r, n, core)}, ...
                            {file, octave_file}, reps);
    print_case(sprintf('save %s new file vs save %s', name, octave_option), times(:, 1), times(:, 2));

    times = time_rounds({@() load_all(@coreload, file), ...
                         @() octave_load(octave_file), ...
                         @() load_all(@tt_load_plain, file), ...
                         @() bytes_into_new_array(file, numel(core))}, reps);
    print_case(sprintf('load %s vs load -binary', name), times(:, 1), times(:, 2));
    print_case(sprintf('load %s vs fread script', name), times(:, 1), times(:, 3));
    print_case(sprintf('load %s vs zeros + fread of the bytes', name), times(:, 1), times(:, 4));
    % NumPy in a process of its own, just after the module's rounds here.
    module_times = time_rounds({@() load_all(@coreload, file)}, reps);
    [numpy_times, numpy_core] = numpy_peer('fromfile', reps, {file});
    [~, ~, ~, loaded] = coreload(file);
    if ~isequal(numpy_core, loaded)
      error('bench_coresave: numpy.fromfile and coreload loaded different cores for %s', name);
    end
    print_case(sprintf('load %s vs numpy.fromfile', name), module_times, numpy_times, [], [], false);
    print_module(['load ' name], @() load_all(@coreload, file), reps);
  end
end

% As time_rounds, with files{j} removed (untimed) before each call of calls{j}: saves that make
% a new file rather than replace one.
function times = new_file_rounds(calls, files, reps)
  times = zeros(reps, numel(calls));
  for k = 0:reps
    for j = 1:numel(calls)
      if exist(files{j}, 'file'), delete(files{j}); end
      t0 = tic; calls{j}(); elapsed = toc(t0);
      if k > 0, times(k, j) = elapsed; end
    end
  end
end

function octave_save(option, file, d, r, n, core)
  save(option, file, 'd', 'r', 'n', 'core');
end

function octave_load(file)
  loaded = load('-binary', file);
end

function load_all(reader, file)
  [d, r, n, core] = reader(file);
end

function bytes = file_bytes(file)
  fid = fopen(file, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
end

% What any loader must at least do: create the double array and read the file's bytes.
function bytes_into_new_array(file, count)
  core = zeros(count, 1);
  bytes = file_bytes(file);
end
