function [d, r, n, core] = tt_load_plain(filename)
  % The TT file reader as a plain Octave script would write it, with fopen and fread.
  fid = fopen(filename, 'r');
  header = fread(fid, 32, 'int32=>int32');
  code = bitand(header(6), 255);
  pair = fread(fid, 2, 'int32');
  d = pair(2) - pair(1) + 1;
  n = fread(fid, d, 'int32');
  r = fread(fid, d + 1, 'int32');
  count = sum(n .* r(1:d) .* r(2:d+1));
  switch code
    case 0, core = fread(fid, count, 'double');
    case 1, core = fread(fid, [2 count], 'double'); core = complex(core(1, :)', core(2, :)');
    case 2, core = fread(fid, count, 'single');
    case 3, core = fread(fid, [2 count], 'single'); core = complex(core(1, :)', core(2, :)');
  end
  fclose(fid);
end
