function bytes = tt_save_plain(filename, d, r, n, core, precision)
  % The TT file writer as a plain Octave script would write it, with fopen and fwrite.
  code = 2 * precision + iscomplex(core);
  header = zeros(1, 32, 'int32');
  header(3) = 1; header(5) = 128; header(6) = code; header(25) = 1; header(27) = d;
  bytes_header = typecast(header, 'uint8');
  bytes_header(1:8) = uint8('TT      ');
  % Columns throughout: r and n may come as rows or, as coreload gives them, as columns.
  count = sum(n(:) .* r(1:d)(:) .* r(2:d+1)(:));
  core = core(1:count);
  fid = fopen(filename, 'w');
  fwrite(fid, bytes_header, 'uint8');
  fwrite(fid, [1 d], 'int32');
  fwrite(fid, n(1:d), 'int32');
  fwrite(fid, r(1:d+1), 'int32');
  if iscomplex(core)
    core = [real(core(:)) imag(core(:))].';
  end
  if precision == 0
    fwrite(fid, core, 'double');
  else
    fwrite(fid, core, 'single');
  end
  fclose(fid);
  bytes = 140 + 8 * d + count * [8 16 4 8](code + 1);
end
