% coresave through the host: what is not a regular file, a write that fails part-way in a child
% process under a file-size limit, a symbolic link, and the help beside the module.
dir = tempname(); mkdir(dir);
cleanup = onCleanup(@() remove_tree(dir));
file = fullfile(dir, 't.tt');

% The usage line, the file per element type, the rounding of the integer inputs, the refusals
% and the names that cannot be opened are checked by the help file's test blocks, which an
% installed package runs too; here what they do not hold.
before = uint8(1:50)';

% A folder or a device is refused before anything is written.
for path = {dir, '/dev/null'}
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
