function bytes = file_bytes(name)
  % The whole content of a file as a uint8 column.
  fid = fopen(name, 'r');
  assert(fid >= 0, ['cannot open ' name]);
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
end
