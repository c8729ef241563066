% coresave through the host: file sizes and contents per element type, rounding of the integer
% inputs, and refusals that leave the file system untouched.
dir = tempname(); mkdir(dir);
cleanup = onCleanup(@() remove_tree(dir));
file = fullfile(dir, 't.tt');
int32_at = @(b, offset) double(typecast(b(offset + (1:4)), 'int32'));

% Too few inputs: the usage line and no output.
text = call_captured(0, @coresave, file, 1, [1 1], 5, 1:5);
assert(strcmp(text, "Please specify filename, d, r, n, core and precision.\n"));
assert(~exist(file, 'file'));
try
  evalc('x = coresave(file, 1, [1 1], 5, 1:5);');
  error('no output expected');
catch err
  assert(strcmp(err.message, 'value on right hand side of assignment is undefined'), err.message);
end

% The four element types of a five-element train: size, code and payload.
values = [1.5; -2.25; pi; 1e-3; 7];
cases = {
  % core               precision  bytes  code  payload read back
  values,              0,         188,   0,    @(b) typecast(b(149:end), 'double')
  values,              1,         168,   2,    @(b) double(typecast(b(149:end), 'single'))
  values + 2i*values,  0,         228,   1,    @(b) typecast(b(149:end), 'double')
  values + 2i*values,  1,         188,   3,    @(b) double(typecast(b(149:end), 'single'))
  values,              0.4,       188,   0,    []
  values,              -0.4,      188,   0,    []
  values,              0.5,       168,   2,    []
};
for k = 1:rows(cases)
  [core, precision, bytes, code, payload] = cases{k, :};
  [text, result] = call_captured(1, @coresave, file, 1, [1 1], 5, core, precision);
  assert(isempty(text) && result == bytes, sprintf('case %d: %d bytes', k, result));
  b = file_bytes(file);
  assert(numel(b) == bytes && int32_at(b, 20) == code && int32_at(b, 104) == 1);
  assert(isequal(char(b(1:8))', 'TT      '));
  assert(isequal([int32_at(b, 128), int32_at(b, 132), int32_at(b, 136), int32_at(b, 140), int32_at(b, 144)], [1 1 5 1 1]));
  if ~isempty(payload)
    stored = payload(b);
    if iscomplex(core)
      expected = reshape([real(core) imag(core)].', [], 1);
    else
      expected = core;
    end
    if code >= 2, expected = double(single(expected)); end
    assert(isequal(stored, expected), sprintf('case %d: payload', k));
  end
end

% Integer inputs are rounded to the nearest, halves away from zero; only count elements are
% written, and a row or column core serves alike.
assert(coresave(file, 2.5, [1 1 1 1.4], [2 2 1.5], (1:20)', 0) == 140 + 24 + 6 * 8);
assert(coresave(file, 2.4, [0.6 2 1], [3 3.2], 1:100, 0) == 140 + 16 + 12 * 8);
b = file_bytes(file);
assert(isequal(typecast(b(157:end), 'double'), (1:12)'));
assert(coresave(file, 0, 1, [], [], 0) == 140);
assert(coresave(file, 1, [1 1], 5, 1:5, 0, 'extra', {}) == 188);

% Refusals: one line, -1, and an existing file keeps its content (a missing one stays missing).
before = uint8(1:50)';
big = 2^31 - 1;
refusals = {
  % inputs (filename d r n core precision)              message
  {file, 1, [1 1], 5, 1:5, 2},                          "Wrong datatype 4\n"
  {file, 1, [1 1], 5, (1:5) * 1i, 2},                   "Wrong datatype 5\n"
  {file, 1, [1 1], 5, 1:5, -128},                       "Wrong datatype -256\n"
  {file, 1, [1 1], 5, 1:5, 128},                        "precision must hold an integer from -128 to 127\n"
  {file, 1, [1 1], 5, 1:5, NaN},                        "precision must hold an integer from -128 to 127\n"
  {file, 1, [1 1], 5, 1:5, []},                         "precision must be a real double number\n"
  {file, 2, [1 1], [5 5], 1:50, 0},                     "r must hold at least 3 values, not 2\n"
  {file, 2, [1 1 1], 5, 1:50, 0},                       "n must hold at least 2 values, not 1\n"
  {file, 1, [1 1], 5, 1:4, 0},                          "core must hold at least 5 values, not 4\n"
  {file, -1, 1, [], [], 0},                             "d must hold an integer from 0 to 2147483647\n"
  {file, NaN, 1, [], [], 0},                            "d must hold an integer from 0 to 2147483647\n"
  {file, 2^31, 1, [], [], 0},                           "d must hold an integer from 0 to 2147483647\n"
  {file, int32(1), [1 1], 5, 1:5, 0},                   "d must be a real double number\n"
  {file, 1 + 1i, [1 1], 5, 1:5, 0},                     "d must be a real double number\n"
  {file, 1, [1 Inf], 5, 1:5, 0},                        "r must hold integers from 0 to 2147483647\n"
  {file, 1, [1 -1], 5, 1:5, 0},                         "r must hold integers from 0 to 2147483647\n"
  {file, 1, [1 1], 2^31, 1:5, 0},                       "n must hold integers from 0 to 2147483647\n"
  {file, 1, {1, 1}, 5, 1:5, 0},                         "r must be a real full double array\n"
  {file, 1, [1 1], 5, single(1:5), 0},                  "core must be a full double array\n"
  {file, 1, [1 1], 5, sparse(1:5), 0},                  "core must be a full double array\n"
  {file, 2, [1 1 1], [big 1], 1:5, 0},                  "The cores hold more than 2147483647 elements, the most a TT file can hold\n"
  {file, 1, [1 1], 300000000, 1:5, 0},                  "The payload of 2400000000 bytes exceeds 2147483647, the most a TT file can hold\n"
  {42, 1, [1 1], 5, 1:5, 0},                            "filename must be text\n"
};
for k = 1:rows(refusals)
  [inputs, message] = refusals{k, :};
  for existing = [true false]
    if existing, write_file_bytes(file, before); elseif exist(file, 'file'), delete(file); end
    [text, result] = call_captured(1, @coresave, inputs{:});
    assert(strcmp(text, message), sprintf('refusal %d printed "%s"', k, text));
    assert(result == -1, sprintf('refusal %d', k));
    if existing
      assert(isequal(file_bytes(file), before), sprintf('refusal %d touched the file', k));
    else
      assert(~exist(file, 'file'), sprintf('refusal %d created the file', k));
    end
  end
end

% Files that cannot be written.
[text, result] = call_captured(1, @coresave, fullfile(dir, 'no', 'such', 'dir.tt'), 1, [1 1], 5, 1:5, 0);
assert(result == -1 && strcmp(text, sprintf("The file %s can not be opened\n", fullfile(dir, 'no', 'such', 'dir.tt'))));
[text, result] = call_captured(1, @coresave, '', 1, [1 1], 5, 1:5, 0);
assert(result == -1 && strcmp(text, "The file  can not be opened\n"));
% What exists and is not a regular file is refused before anything is written.
for path = {dir, '/dev/null', '/dev/full'}
  if exist(path{1})
    [text, result] = call_captured(1, @coresave, path{1}, 1, [1 1], 5, 1:5, 0);
    assert(result == -1 && strcmp(text, sprintf("The file %s is not a regular file\n", path{1})), text);
  end
end

% A write that fails part-way (at a file-size limit here, as at a full disk) returns -1 with the
% reason and leaves the old file as it was, with no temporary file beside it.
write_file_bytes(file, before);
[status, output] = run_octave_child(sprintf('x = coresave(''%s'', 1, [1 1], 500, 1:500, 0)', file), ...
                                    'trap "" XFSZ; ulimit -f 1');
assert(status == 0 && ~isempty(strfind(output, sprintf("The file %s could not be written: File too large\n", file))) ...
       && ~isempty(strfind(output, 'x = -1')), output);
assert(isequal(file_bytes(file), before));
names = readdir(dir);
assert(isequal(names, {'.'; '..'; 't.tt'}), strjoin(names'));

% A symbolic link stays a link; the file it leads to is replaced, keeping its mode.
target = fullfile(dir, 'target.tt');
link = fullfile(dir, 'link.tt');
write_file_bytes(target, before);
chmod_status = system(sprintf('chmod 600 "%s" && ln -s target.tt "%s"', target, link));
assert(chmod_status == 0);
assert(coresave(link, 1, [1 1], 5, 1:5, 0) == 188);
link_info = lstat(link);
assert(S_ISLNK(link_info.mode) && numel(file_bytes(target)) == 188);
info = stat(target);
assert(bitand(info.mode, 511) == 384, sprintf('mode %o', bitand(info.mode, 511)));

% The help text sits beside the module.
assert(~isempty(strfind(evalc('help coresave'), 'bytes = coresave(filename, d, r, n, core, precision)')));
