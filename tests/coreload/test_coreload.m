% coreload through the host: a load without the core under a memory limit, and the refusals of
% the malformed files' table.
dir = tempname(); mkdir(dir);
cleanup = onCleanup(@() remove_tree(dir));
file = fullfile(dir, 't.tt');

% What an installed user can check (round trips, outputs per number asked for, the empty train,
% names that cannot be opened, the usage line) is in the help file's test blocks; here what
% needs the test tree: a child process under a memory limit and the table of malformed files.
put = @(b, offset, value) [b(1:offset); typecast(int32(value), 'uint8')(:); b(offset + 5:end)];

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
  assert(failed == 0, '%d failed: %s', failed, output);
  [status, output] = run_octave_child(strjoin({
    'limit_address_space(100e6);'
    sprintf('d = coreload(''%s'');', big)
    sprintf('[d, r, n] = coreload(''%s'');', big)
    'printf(''%d %d %d %d\n'', d, r, n);'
    }, "\n"));
  assert(status == 0 && strcmp(output, "1 1 1 250000000\n"), 'status %d: %s', status, output);
end

% Malformed files, from the one table of them: one line, d = -1 and no other output, however
% many are asked for. Every payload is also checked when core is not asked for.
coresave(file, 2, [1 2 1], [3 4], (1:14)', 0);
malformed = malformed_tt(file_bytes(file));
for k = 1:rows(malformed)
  [name, bytes, message] = malformed{k, :};
  write_file_bytes(file, bytes);
  expected = [strrep(message, '%s', file) "\n"];
  [text, d] = call_captured(1, @coreload, file);
  assert(strcmp(text, expected), sprintf('%s: printed "%s"', name, text));
  assert(d == -1, name);
  for outputs = {'[d, rr]', '[d, rr, nn]', '[d, rr, nn, core]'}
    failure = '';
    text = evalc([outputs{1} ' = coreload(file);'], 'failure = lasterr();');
    assert(strcmp(text, expected), sprintf('%s, %s: printed "%s"', name, outputs{1}, text));
    assert(strcmp(failure, 'element number 2 undefined in return list'), failure);
  end
end

assert(~isempty(strfind(evalc('help coreload'), '[d, r, n, core] = coreload(filename)')));
