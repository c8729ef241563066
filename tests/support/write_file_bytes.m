function write_file_bytes(name, bytes)
  % Replaces the content of a file with the given bytes.
  fid = fopen(name, 'w');
  assert(fid >= 0, ['cannot create ' name]);
  fwrite(fid, bytes, 'uint8');
  fclose(fid);
end
