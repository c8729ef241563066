function bench_coresave()
  % Saving and loading TT files against the same format written and read with fopen/fwrite/fread.
  file = [tempname() '.tt'];
  cleanup = onCleanup(@() delete(file));
  big = 1e7;
  cases = {'10^7 real double', 1, [1 1], big, randn(big, 1), 0
           '10^7 real single', 1, [1 1], big, randn(big, 1), 1
           '300-element train', 3, [1 5 6 1], [4 6 5], randn(300, 1), 0};
  for k = 1:rows(cases)
    [name, d, r, n, core, precision] = cases{k, :};
    reps = 5 + 20 * (numel(core) < 1000);
    module = median_time(@() coresave(file, d, r, n, core, precision), reps);
    peer = median_time(@() tt_save_plain(file, d, r, n, core, precision), reps);
    print_ratio(['save ' name], module, peer);

    coresave(file, d, r, n, core, precision);
    module = median_time(@() load_all(@coreload, file), reps);
    peer = median_time(@() load_all(@tt_load_plain, file), reps);
    print_ratio(['load ' name], module, peer);
    % The floor: an array of that size created in Octave plus the file's bytes read.
    floor_time = median_time(@() zeros(numel(core), 1), reps) + ...
                 median_time(@() read_bytes(file), reps);
    print_ratio(['load ' name ' (peer: floor)'], module, floor_time);
  end
end

function load_all(reader, file)
  [d, r, n, core] = reader(file);
end

function read_bytes(file)
  fid = fopen(file, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
end
