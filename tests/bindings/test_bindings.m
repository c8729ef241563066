% The two bindings of every module side by side in one host: the Octave-native modules under
% their own names, the MEX files copied under <name>_mex. On a table of calls of every module,
% refusals and failures included, both must print the same text, raise the same errors, and
% give outputs that are isequal, of the same class and complexity (check_pair.m, beside this
% file). Calls that run out of memory are compared in a host of their own, under a limit.
oct_dir = getenv('TTMEX_OCT_MODULES');
mex_dir = getenv('TTMEX_MEX_MODULES');
modules = module_names();
scratch = tempname(); mkdir(scratch);
cleanup = onCleanup(@() remove_tree(scratch));
for k = 1:numel(modules)
  copyfile(fullfile(mex_dir, [modules{k} '.mex']), fullfile(scratch, [modules{k} '_mex.mex']));
end
addpath(oct_dir);
addpath(scratch);
bindings_dir = fileparts(mfilename('fullpath'));
addpath(bindings_dir);
% mldivide's warnings are compared too, without the call sites, which differ by a line here.
warning('off', 'backtrace');
for k = 1:numel(modules)
  assert(strcmp(which(modules{k}), fullfile(oct_dir, [modules{k} '.oct'])), which(modules{k}));
end

function check_same(name, args, nout, label)
  check_pair(name, [name '_mex'], args, nout, label);
end

randn('seed', 11);
file = fullfile(scratch, 't.tt');
real_core = randn(26, 1);
complex_core = randn(26, 1) + 1i * randn(26, 1);
A = randn(4, 4, 6) + 4 * repmat(eye(4), [1 1 6]);
F = randn(4, 6);
singular = A;
singular(:, :, 3) = 0;
files = struct();
for code = 0:3
  files.(sprintf('c%d', code)) = fullfile(scratch, sprintf('code%d.tt', code));
  core = real_core;
  if mod(code, 2) == 1, core = complex_core; end
  assert(coresave(files.(sprintf('c%d', code)), 2, [1 2 1], [5 8], core, double(code >= 2)) > 0);
end
write_file_bytes(fullfile(scratch, 'short.tt'), file_bytes(files.c0)(1:150));
calls = {
  % module       inputs                                               outputs
  'coresave',    {file, 2, [1 2 1], [5 8], real_core, 0},             1
  'coresave',    {file, 2, [1 2 1], [5 8], complex_core, 1},          1
  'coresave',    {file, 2, [1 2 1], [5 8], complex_core(1:3), 0},     1
  'coresave',    {file, 2, [1 2 1], [5 8]},                           1
  'coresave',    {file, -1, [1 2 1], [5 8], real_core, 0},            0
  'coresave',    {fullfile(scratch, 'no', 'x.tt'), 1, [1 1], 2, [1 2], 0}, 1
  'coreload',    {files.c0},                                          4
  'coreload',    {files.c1},                                          4
  'coreload',    {files.c2},                                          2
  'coreload',    {files.c3},                                          4
  'coreload',    {fullfile(scratch, 'short.tt')},                     4
  'coreload',    {fullfile(scratch, 'missing.tt')},                   1
  'coreload',    {17},                                                1
  'coreload',    {},                                                  0
  'skelfac',     {randn(30, 5) * randn(5, 20), 1e-10},                3
  'skelfac',     {randn(6, 5, 4), 1e-3},                              2
  'skelfac',     {zeros(0, 3), 0.1},                                  3
  'skelfac',     {single(eye(3)), 0.1},                               3
  'skelfac',     {eye(3)},                                            1
  'grameig',     {randn(40, 12), 12},                                 2
  'grameig',     {randn(200, 3) * randn(3, 100), 50},                 2
  'grameig',     {randn(5, 3), 2.5},                                  1
  'grameig',     {eye(2), NaN},                                       2
  'grameig',     {1:4, 1},                                            2
  'batchsolve',  {A, F},                                              1
  'batchsolve',  {A + 1i * randn(size(A)), F},                        1
  'batchsolve',  {A, F + 1i * randn(size(F))},                        1
  'batchsolve',  {complex(A), F},                                     1
  'batchsolve',  {singular, F},                                       1
  'batchsolve',  {A, F, 'lu'},                                        1
  'batchsolve',  {singular + 1i * singular, F, 'lu'},                 1
  'batchsolve',  {A, F(1:3, :)},                                      1
  'batchsolve',  {A},                                                 0
  % Filenames: a character matrix is refused, a column read as its characters.
  'coresave',    {[file; file], 1, [1 1], 2, [1 2], 0},               1
  'coresave',    {reshape(file, 1, 1, []), 1, [1 1], 2, [1 2], 0},    1
  'coresave',    {file', 1, [1 1], 2, [1 2], 0},                      1
  'coreload',    {[files.c0; files.c0]},                              4
  'coreload',    {reshape(files.c0, 1, 1, [])},                       1
  'coreload',    {files.c0'},                                         4
  % An empty batch, by both paths.
  'batchsolve',  {zeros(5, 0), zeros(5, 0)},                          1
  'batchsolve',  {zeros(5, 5, 0), complex(zeros(5, 0)), 'lu'},        1
};
% A module of modules.txt missing from the table fails the comparison.
check_module_list('the table of calls of both bindings', calls(:, 1)');
for k = 1:rows(calls)
  check_same(calls{k, 1}, calls{k, 2}, calls{k, 3}, sprintf('call %d (%s)', k, calls{k, 1}));
end

% Out of memory: the same line from both bindings and a normal return, where the host's own
% allocation error would end the caller's script; and empty batches that allocate nothing. In a
% host of its own under a memory limit (out_of_memory_calls.m), with a 2 GB TT file, sparse on
% disk, whose core cannot be loaded.
if under_sanitizer()
  printf('the out-of-memory calls of both bindings are skipped under the sanitizer\n');
else
  big = fullfile(scratch, 'big.tt');
  coresave(big, 1, [1 1], 1, 0, 0);
  header = file_bytes(big)(1:148);
  header(137:140) = typecast(int32(2.5e8), 'uint8');  % n = 2.5e8 doubles
  write_file_bytes(big, header);
  [failed, output] = system(sprintf('truncate -s %d "%s"', 148 + 8 * 2.5e8, big));
  assert(failed == 0, '%d failed: %s', failed, output);
  setenv('TTMEX_MODULE_DIR', oct_dir);
  [status, output] = run_octave_child(sprintf('addpath(''%s''); addpath(''%s''); out_of_memory_calls(''%s'');', ...
                                              scratch, bindings_dir, big));
  assert(status == 0, 'status %d: %s', status, output);
  expected = {'coreload: Out of memory; [1 1] unset unset unset'
              'grameig: Out of memory; unset unset'
              'batchsolve: Out of memory; element number 1 undefined in return list; [0 0]'
              'batchsolve: [20000 0]'
              'batchsolve: [20000 0]'};
  lines = strsplit(output(1:end - 1), "\n");
  assert(numel(lines) == 2 * numel(expected), 'got: %s', output);
  for k = 1:numel(expected)
    assert(strcmp(lines{2 * k - 1}, expected{k}), 'got: %s', output);
    assert(strcmp(lines{2 * k}, regexprep(expected{k}, '^(\w+):', '$1_mex:')), 'got: %s', output);
  end
end

% Both write the same bytes.
coresave(fullfile(scratch, 'oct.tt'), 2, [1 2 1], [5 8], complex_core, 1);
coresave_mex(fullfile(scratch, 'mex.tt'), 2, [1 2 1], [5 8], complex_core, 1);
assert(isequal(file_bytes(fullfile(scratch, 'oct.tt')), file_bytes(fullfile(scratch, 'mex.tt'))));

% A user's function shadowing mldivide is called by both, system by system (Octave warns once
% that it shadows the built-in).
shadow = fullfile(scratch, 'shadow');
mkdir(shadow);
fid = fopen(fullfile(shadow, 'mldivide.m'), 'w');
fprintf(fid, 'function x = mldivide(a, b)\n  x = 2 * builtin(''mldivide'', a, b);\nend\n');
fclose(fid);
addpath(shadow);
unwind_protect
  check_same('batchsolve', {A, F}, 1, 'a shadowing mldivide');
  assert(norm(batchsolve(A, F) - 2 * batchsolve(A, F, 'lu')) <= 1e-12 * norm(batchsolve(A, F)));
unwind_protect_cleanup
  rmpath(shadow);
end_unwind_protect

% The comparison tells two different functions apart: a check that can fail.
told_apart = false;
try
  check_pair('grameig', 'skelfac_mex', {magic(4), 2}, 1, 'different functions');
catch
  told_apart = true;
end
assert(told_apart, 'the comparison did not tell grameig from skelfac');
