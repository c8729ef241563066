% coreload through the host: round trips in the four element types, outputs per number of
% requested outputs, and refusals of malformed files.
dir = tempname(); mkdir(dir);
cleanup = onCleanup(@() remove_tree(dir));
file = fullfile(dir, 't.tt');

% No input: the usage line and no output.
assert(strcmp(call_captured(0, @coreload), "Please specify filename.\n"));

% Round trips of a d = 3 train with mixed ranks: doubles bit for bit, singles as stored.
r = [1 3 2 1]; n = [4 5 3];
count = sum(n .* r(1:end-1) .* r(2:end));
randn('seed', 7);
real_core = randn(count, 1) .* 10 .^ randi([-30 30], count, 1);
complex_core = real_core + 1i * randn(count, 1);
cores = {real_core, 0, real_core
         real_core, 1, double(single(real_core))
         complex_core, 0, complex_core
         complex_core, 1, double(single(real(complex_core))) + 1i * double(single(imag(complex_core)))};
for k = 1:rows(cores)
  [core, precision, expected] = cores{k, :};
  bytes = coresave(file, 3, r, n, core, precision);
  [text, d, rr, nn, loaded] = call_captured(4, @coreload, file);
  assert(isempty(text) && d == 3 && isequal(rr, r') && isequal(nn, n'));
  assert(isequal(size(loaded), [count 1]) && iscomplex(loaded) == iscomplex(core));
  assert(isequal(loaded, expected), sprintf('case %d', k));
  assert(isa(d, 'double') && isa(rr, 'double') && isa(loaded, 'double'));
end

% Fewer outputs give a prefix of the list; extra inputs are ignored.
put = @(b, offset, value) [b(1:offset); typecast(int32(value), 'uint8')(:); b(offset + 5:end)];
coresave(file, 3, r, n, real_core, 0);
d = coreload(file);
assert(d == 3);
[d, rr] = coreload(file, 'ignored', 42);
assert(d == 3 && isequal(rr, r'));
[d, rr, nn] = coreload(file);
assert(isequal(nn, n'));

% Asked for fewer than four outputs, coreload checks the file's length but neither allocates nor
% reads the payload: a 2 GB file, sparse on disk, under a limit of 100 MB on what the host may add.
if under_sanitizer()
  printf('the memory limit of a load without the core is skipped under the sanitizer\n');
else
  big = fullfile(dir, 'big.tt');
  coresave(big, 1, [1 1], 1, 0, 0);
  header = put(file_bytes(big), 136, 2.5e8);  % d = 1, r = [1 1], n = 2.5e8 doubles
  write_file_bytes(big, header(1:148));
  [failed, output] = system(sprintf('truncate -s %d "%s"', 148 + 8 * 2.5e8, big));
  assert(failed == 0, output);
  [status, output] = run_octave_child(strjoin({
    'limit_address_space(100e6);'
    sprintf('d = coreload(''%s'');', big)
    sprintf('[d, r, n] = coreload(''%s'');', big)
    'printf(''%d %d %d %d\n'', d, r, n);'
    }, "\n"));
  assert(status == 0 && strcmp(output, "1 1 1 250000000\n"), output);
end

% The empty train.
coresave(file, 0, 1, [], [], 0);
[d, rr, nn, core] = coreload(file);
assert(d == 0 && isequal(rr, 1) && isequal(size(nn), [0 1]) && isequal(size(core), [0 1]));

% Malformed files: one line, d = -1 and no other output.
coresave(file, 1, [1 1], 5, 1:5, 0);
good = file_bytes(file);
malformed = {
  % bytes                         message (%s is the file name)
  [uint8('tt')'; good(3:end)],    "Not a QKR TT file %s\n"
  put(good, 8, 2),                "Wrong version of QKR TT file (current is 1), received 2\n"
  [good(1:20); 255; good(22:end)],  "Wrong datatype -1\n"
  [good(1:20); 4; good(22:end)],  "Wrong datatype 4\n"
  put(good, 132, -5),             "The file %s has an invalid index pair (1, -5)\n"
  put(good, 132, 2^30),           "The file %s ends before its mode sizes\n"
  put(good, 140, -1),             "The file %s holds a negative rank or mode size\n"
  good(1:end - 1),                "The file %s ends before its payload\n"
  good(1:100),                    "The file %s ends before its header\n"
};
for k = 1:rows(malformed)
  [bytes, message] = malformed{k, :};
  write_file_bytes(file, bytes);
  [text, d] = call_captured(1, @coreload, file);
  assert(strcmp(text, sprintf(message, file)), sprintf('case %d printed "%s"', k, text));
  assert(d == -1);
  try
    evalc('[d, rr] = coreload(file);');
    error('a second output was set');
  catch err
    assert(strcmp(err.message, 'element number 2 undefined in return list'), err.message);
  end
end

% Names that cannot be opened or are not text.
[text, d] = call_captured(1, @coreload, fullfile(dir, 'missing.tt'));
assert(d == -1 && strcmp(text, sprintf("The file %s can not be opened\n", fullfile(dir, 'missing.tt'))));
[text, d] = call_captured(1, @coreload, 17);
assert(d == -1 && strcmp(text, "filename must be text\n"));

assert(~isempty(strfind(evalc('help coreload'), '[d, r, n, core] = coreload(filename)')));
