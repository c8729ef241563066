% coresave through the host: what is not a regular file, a write that fails part-way in a child
% process under a file-size limit, /dev/stdout sent to a file, links the system refuses, a
% symbolic link, and the help beside the module.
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
    assert(result == -1 && strcmp(text, sprintf("The file %s is not a regular file\n", path{1})), 'got: %s', text);
  end
end

% A write that fails part-way (at a file-size limit here, as at a full disk) returns -1 with the
% reason and leaves the old file as it was, with no temporary file beside it.
write_file_bytes(file, before);
[status, output] = run_octave_child(sprintf('x = coresave(''%s'', 1, [1 1], 500, 1:500, 0)', file), ...
                                    'trap "" XFSZ; ulimit -f 1');
assert(status == 0 && ~isempty(strfind(output, sprintf("The file %s could not be written: File too large\n", file))) ...
       && ~isempty(strfind(output, 'x = -1')), 'status %d: %s', status, output);
assert(isequal(file_bytes(file), before));
names = readdir(dir);
assert(isequal(names, {'.'; '..'; 't.tt'}), strjoin(names'));

% Standard output sent to a file: /dev/stdout leads through the host's open file, not a path,
% and is refused; the file keeps its lines, and what the host prints after goes on into it.
log_file = fullfile(dir, 'log.txt');
write_file_bytes(log_file, uint8("earlier line\n")');
[status, output] = run_octave_child("x = coresave('/dev/stdout', 1, [1 1], 5, 1:5, 0)", ...
                                    sprintf('exec >> "%s"', log_file));
logged = char(file_bytes(log_file)');
assert(status == 0 && strncmp(logged, "earlier line\nThe file /dev/stdout can not be opened\n", 52) ...
       && ~isempty(strfind(logged, 'x = -1')), 'status %d: %s', status, [output logged]);
delete(log_file);

% A link that another user planted in a sticky world-writable folder is not followed by root's
% save, as the system follows no such link for fopen: neither to root's file nor to a path it
% names, where the system protects such links (fs.protected_symlinks, switched on here for the
% test where it is off and root may).
setting = '/proc/sys/fs/protected_symlinks';
[fid, message] = fopen(setting, 'r');
protection = '';
if fid >= 0
  protection = strtrim(fgetl(fid));
  fclose(fid);
end
switched = false;
if ~strcmp(protection, '1') && getuid() == 0
  fid = fopen(setting, 'w');
  if fid >= 0
    fprintf(fid, '1\n');
    switched = fclose(fid) == 0;
  end
end
if switched
  restore = onCleanup(@() system(sprintf('echo %s > %s', protection, setting)));
end
if getuid() ~= 0 || ~(switched || strcmp(protection, '1'))
  printf('skipped: links planted by another user: fs.protected_symlinks is off and cannot be switched on, or not root\n');
else
  sticky = fullfile(dir, 'sticky');
  victim = fullfile(dir, 'victim.tt');
  planted = fullfile(dir, 'planted.tt');
  mkdir(sticky);
  write_file_bytes(victim, before);
  assert(system(sprintf(['chmod 1777 "%s" && ln -s "%s" "%s/out.tt" && ln -s "%s" "%s/new.tt" && ' ...
                         'chown -h nobody "%s/out.tt" "%s/new.tt"'], sticky, victim, sticky, planted, sticky, ...
                        sticky, sticky)) == 0);
  for name = {'out.tt', 'new.tt'}
    path = fullfile(sticky, name{1});
    [text, result] = call_captured(1, @coresave, path, 1, [1 1], 5, 1:5, 0);
    assert(result == -1 && strcmp(text, sprintf("The file %s can not be opened\n", path)), 'got: %s', text);
  end
  assert(isequal(file_bytes(victim), before) && ~exist(planted, 'file'));
  assert(isequal(readdir(sticky), {'.'; '..'; 'new.tt'; 'out.tt'}));
end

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

% A save over a large file leaves the old file's last close to a thread of its own: the host may
% unload the module at once (clear coresave, clear all) and load it again while that thread
% still runs, and the thread may end after the module's last unload (the pause leaves it the
% time to), without a crash. In a child host, since clear all would clear this script too.
big = fullfile(dir, 'big.tt');
save_big = sprintf('assert(coresave(''%s'', 1, [1 1], 4e6, core, 0) == 32000148)', big);
[status, output] = run_octave_child(sprintf(['core = randn(4e6, 1);\n' ...
  'for k = 1:4\n' ...
  '  %s; clear coresave;\n' ...
  '  %s; clear all; core = randn(4e6, 1);\n' ...
  'end\n' ...
  '%s; clear coresave; pause(0.5);\n' ...
  '[~, ~, ~, loaded] = coreload(''%s''); assert(isequal(loaded, core));\n' ...
  'disp(''saved and cleared'')'], save_big, save_big, save_big, big));
assert(status == 0 && ~isempty(strfind(output, 'saved and cleared')), 'the child host ended with %d: %s', status, output);
delete(big);

% The help text sits beside the module.
assert(~isempty(strfind(evalc('help coresave'), 'bytes = coresave(filename, d, r, n, core, precision)')));
