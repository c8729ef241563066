function cases = malformed_tt(good)
  % The malformed TT files of the one table of them, malformed_tt.txt beside this file, made by
  % its edits of good (the bytes of the valid d = 2, r = [1 2 1], n = [3 4] real double file):
  % rows of name, bytes and the line coreload prints, %s standing for the file name.
  table = fullfile(fileparts(mfilename('fullpath')), 'malformed_tt.txt');
  fid = fopen(table, 'r');
  assert(fid >= 0, ['cannot read ' table]);
  lines = strsplit(fread(fid, Inf, 'char=>char')', "\n");
  fclose(fid);
  cases = cell(0, 3);
  for k = 1:numel(lines)
    line = lines{k};
    if isempty(strtrim(line)) || line(1) == '#'
      continue;
    end
    fields = strtrim(strsplit(line, '|'));
    assert(numel(fields) == 3, ['not a case: ' line]);
    bytes = good;
    for step = strtrim(strsplit(fields{2}, ';'))
      words = strsplit(step{1}, ' ');
      values = str2double(words(2:end));
      at = values(1);
      switch words{1}
        case 'int32'
          stored = typecast(int32(values(2:end)), 'uint8')(:);
        case 'bytes'
          stored = uint8(values(2:end))(:);
        case 'cut'
          bytes = bytes(1:at);
          continue;
        otherwise
          error('unknown edit: %s', step{1});
      end
      bytes(at + (1:numel(stored))) = stored;
    end
    cases(end + 1, :) = {fields{1}, bytes, fields{3}};
  end
  assert(rows(cases) > 0, ['no case in ' table]);
end
