% ttinfo on well-formed and malformed TT files: the line per file, and the exit status.
ttinfo = getenv('TTINFO');
dir = tempname(); mkdir(dir);
cleanup = onCleanup(@() remove_tree(dir));
run_ttinfo = @(args) system(sprintf('cd "%s" && "%s" %s 2>&1', dir, ttinfo, args));
in_dir = @(name) fullfile(dir, name);
int32_bytes = @(values) typecast(int32(values), 'uint8')(:);

% Well-formed files, written by coresave.
r = [1 2 1]; n = [3 4];
coresave(in_dir('real.tt'), 2, r, n, randn(14, 1), 0);
coresave(in_dir('csingle.tt'), 2, r, n, randn(14, 1) + 1i * randn(14, 1), 1);
coresave(in_dir('empty.tt'), 0, 1, [], [], 0);
good = {
  'real.tt',    'real.tt: well formed, d 2, ranks [1 2 1], mode sizes [3 4], real double, 14 elements, 268 bytes'
  'csingle.tt', 'csingle.tt: well formed, d 2, ranks [1 2 1], mode sizes [3 4], complex single, 14 elements, 268 bytes'
  'empty.tt',   'empty.tt: well formed, d 0, ranks [1], mode sizes [], real double, 0 elements, 140 bytes'
};
[status, output] = run_ttinfo(strjoin(good(:, 1)', ' '));
assert(status == 0, 'status %d: %s', status, output);
assert(strcmp(output, [strjoin(good(:, 2)', "\n") "\n"]), 'got: %s', output);

% Malformed and unreadable files: each named with the reason, and exit status 1.
b = file_bytes(in_dir('real.tt'));
edit = @(offset, values) [b(1:offset); values(:); b(offset + numel(values) + 1:end)];
write_file_bytes(in_dir('cut.tt'), b(1:end - 1));
write_file_bytes(in_dir('signature.tt'), edit(0, uint8('tt')));
write_file_bytes(in_dir('version.tt'), edit(8, int32_bytes(2)));
write_file_bytes(in_dir('datatype.tt'), edit(20, uint8(4)));
write_file_bytes(in_dir('pair.tt'), edit(128, int32_bytes([1 -5])));
write_file_bytes(in_dir('huge.tt'), edit(136, int32_bytes([65536 65536 1 65536 1])));
write_file_bytes(in_dir('longer.tt'), [b; uint8([0 0 0 0])']);
mkdir(in_dir('folder'));
mkfifo(in_dir('pipe'), 600);  % the mode's digits are read as octal
bad = {
  'cut.tt',       'cut.tt: malformed, 267 bytes: The file cut.tt ends before its payload'
  'signature.tt', 'signature.tt: malformed, 268 bytes: Not a QKR TT file signature.tt'
  'version.tt',   'version.tt: malformed, 268 bytes: Wrong version of QKR TT file (current is 1), received 2'
  'datatype.tt',  'datatype.tt: malformed, 268 bytes: Wrong datatype 4'
  'pair.tt',      'pair.tt: malformed, 268 bytes: The file pair.tt has an invalid index pair (1, -5)'
  'huge.tt',      'huge.tt: malformed, 268 bytes: The file huge.tt holds more elements or payload bytes than a TT file can (2147483647)'
  'longer.tt',    'longer.tt: malformed, d 2, ranks [1 2 1], mode sizes [3 4], real double, 14 elements, 272 bytes: 4 bytes follow the payload'
  'missing.tt',   'missing.tt: cannot be read: No such file or directory'
  'folder',       'folder: cannot be read: Is a directory'
  'pipe',         'pipe: cannot be read: not a regular file'
};
for k = 1:rows(bad)
  [status, output] = run_ttinfo(bad{k, 1});
  assert(status == 1 && strcmp(output, [bad{k, 2} "\n"]), '%s: status %d, %s', bad{k, 1}, status, output);
end
% One bad file among good ones: every file still gets its line, and the status is 1.
[status, output] = run_ttinfo('real.tt missing.tt empty.tt');
assert(status == 1 && strcmp(output, [good{1, 2} "\n" bad{8, 2} "\n" good{3, 2} "\n"]), 'status %d: %s', status, output);

% Names that could forge a line or act on a terminal: a newline before a forged line, an escape
% sequence, a backslash and a tab, C1's CSI, a byte that forms no UTF-8 character. They print
% escaped, in the reason that quotes the name too, so that each file has exactly one line; an
% ordinary UTF-8 name prints unchanged. (Octave's strings are bytes: char(233) is one byte.)
well = good{1, 2}(numel('real.tt') + 1:end);
cut = b(1:end - 1);
named = {
  % name, the file's bytes ([] for none), its line with the name as printed
  ["cut\nx.tt: well formed"],      cut, 'cut\nx.tt: well formed: malformed, 267 bytes: The file cut\nx.tt: well formed ends before its payload'
  ["\x1b[2J\x1b[31mred.tt"],       b,   ['\x1b[2J\x1b[31mred.tt' well]
  ["back\\slash\ttab.tt"],         b,   ['back\\slash\ttab.tt' well]
  ['csi' char([194 155]) '.tt'],   b,   ['csi\xc2\x9b.tt' well]
  ['latin' char(233) '.tt'],       cut, 'latin\xe9.tt: malformed, 267 bytes: The file latin\xe9.tt ends before its payload'
  ['donn' char([195 169]) 'es.tt'], b,  ['donn' char([195 169]) 'es.tt' well]
  ["missing\n.tt"],                [],  'missing\n.tt: cannot be read: No such file or directory'
};
for k = 1:rows(named)
  % Joined by hand: fullfile refuses a name that is not UTF-8.
  if ~isempty(named{k, 2}), write_file_bytes([dir '/' named{k, 1}], named{k, 2}); end
end
% Quoted for the shell, which takes every byte but the quote itself as it is.
[status, output] = run_ttinfo(strjoin(cellfun(@(name) ["'" name "'"], named(:, 1)', 'UniformOutput', false), ' '));
assert(status == 1, 'status %d: %s', status, output);
assert(sum(output == "\n") == rows(named), 'not one line per file:\n%s', output);
assert(strcmp(output, [strjoin(named(:, 3)', "\n") "\n"]), 'got: %s', output);

% Lists longer than a line: the first three and last two values and the count; --full prints
% them whole. Lists that fit stay whole, as above.
r = ones(1, 1001); n = mod(0:999, 7) + 1;
coresave(in_dir('long.tt'), 1000, r, n, zeros(sum(n), 1), 1);
list = @(v) ['[' strjoin(arrayfun(@num2str, v, 'UniformOutput', false), ' ') ']'];
details = sprintf(', real single, %d elements, %d bytes', sum(n), 128 + 8 + 4 * 2001 + 4 * sum(n));
[status, output] = run_ttinfo('long.tt');
assert(status == 0 && strcmp(output, ['long.tt: well formed, d 1000, ranks [1 1 1 ... 1 1] (1001 values), ' ...
                                      'mode sizes [1 2 3 ... 5 6] (1000 values)' details "\n"]), 'status %d: %s', status, output);
[status, output] = run_ttinfo('--full long.tt real.tt');
assert(status == 0 && strcmp(output, ['long.tt: well formed, d 1000, ranks ' list(r) ', mode sizes ' ...
                                      list(n) details "\n" good{1, 2} "\n"]), 'status %d: %s', status, output);

% A file whose sizes do not fit in memory: a well-formed header claiming d = 2^31 - 1 over a
% sparse file of 17 GB, under a limit on the address space. It gets its line and the next file
% its own, with exit status 1.
if under_sanitizer()
  printf('the out-of-memory case of ttinfo is skipped under the sanitizer, which needs more address space\n');
else
  d = 2^31 - 1;
  header = [uint8('TT      ')'; int32_bytes([1 0 128 0 0 0]); zeros(64, 1, 'uint8'); int32_bytes([1 0 d]); zeros(20, 1, 'uint8')];
  write_file_bytes(in_dir('huge-d.tt'), [header; int32_bytes([1 d])]);
  assert(system(sprintf('truncate -s %d "%s"', 136 + 4 * d + 4 * (d + 1), in_dir('huge-d.tt'))) == 0);
  [status, output] = system(sprintf('cd "%s" && ulimit -v 2000000 && "%s" huge-d.tt real.tt 2>&1', dir, ttinfo));
  assert(status == 1 && strcmp(output, ["huge-d.tt: cannot be read: out of memory\n" good{1, 2} "\n"]), 'status %d: %s', status, output);
  delete(in_dir('huge-d.tt'));
end

% No file: the usage on stderr and status 2, as for an unknown option; --help: the usage and
% status 0; --version: the version.
usage = 'Usage: ttinfo [--full] FILE...';
[status, output] = run_ttinfo('');
assert(status == 2 && strncmp(output, usage, numel(usage)), 'status %d: %s', status, output);
[status, output] = run_ttinfo('--fll real.tt');
assert(status == 2 && strncmp(output, "ttinfo: unknown option --fll\n", 29), 'status %d: %s', status, output);
% An option is outside text too, and printed escaped as names are.
[status, output] = run_ttinfo(["'--f\x1b[2Jll' real.tt"]);
refused = "ttinfo: unknown option --f\\x1b[2Jll\n";
assert(status == 2 && strncmp(output, refused, numel(refused)), 'status %d: %s', status, output);
[status, output] = run_ttinfo('--help');
assert(status == 0 && strncmp(output, usage, numel(usage)), 'status %d: %s', status, output);
[status, output] = run_ttinfo('--version');
assert(status == 0 && ~isempty(regexp(output, '^ttinfo \d+\.\d+\.\d+\n$', 'once')), 'status %d: %s', status, output);
% After "--" every argument is a file.
[status, output] = run_ttinfo('-- --full');
assert(status == 1 && strcmp(output, "--full: cannot be read: No such file or directory\n"), 'status %d: %s', status, output);
