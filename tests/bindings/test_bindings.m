% The two bindings of every module side by side in one host: the Octave-native modules under
% their own names, the MEX files copied under <name>_mex. On a table of calls of every module,
% refusals and failures included, both must print the same text, raise the same errors, and
% give outputs that are isequal, of the same class and complexity.
oct_dir = getenv('TTMEX_OCT_MODULES');
mex_dir = getenv('TTMEX_MEX_MODULES');
modules = strsplit(getenv('TTMEX_MODULES'), ' ');
scratch = tempname(); mkdir(scratch);
cleanup = onCleanup(@() remove_tree(scratch));
for k = 1:numel(modules)
  copyfile(fullfile(mex_dir, [modules{k} '.mex']), fullfile(scratch, [modules{k} '_mex.mex']));
end
addpath(oct_dir);
addpath(scratch);
% mldivide's warnings are compared too, without the call sites, which differ by a line here.
warning('off', 'backtrace');
for k = 1:numel(modules)
  assert(strcmp(which(modules{k}), fullfile(oct_dir, [modules{k} '.oct'])), which(modules{k}));
end

function [text, out, failure] = run_call(name, args, nout)
  % What name(args{:}) prints, its nout outputs (NaN where one is not set) and the error it
  % raised, if any.
  out = num2cell(NaN(1, nout));
  failure = '';
  f = str2func(name);
  try
    if nout == 0
      text = evalc('f(args{:});');
      if exist('ans', 'var'), out = {ans}; end
    else
      text = evalc('[out{1:nout}] = f(args{:});');
    end
  catch err
    text = '';
    failure = err.message;
  end
end

function value = defined_or(values, j)
  % values{j}, or a marker where a failed assignment left that element undefined.
  try
    value = values{j};
  catch
    value = 'undefined';
  end
end

function check_pair(native, via_mex, args, nout, label)
  % The same call of two functions: the same printed text, errors and outputs.
  [text_oct, out_oct, failure_oct] = run_call(native, args, nout);
  [text_mex, out_mex, failure_mex] = run_call(via_mex, args, nout);
  assert(strcmp(text_oct, text_mex), '%s: printed "%s" natively, "%s" through MEX', label, text_oct, text_mex);
  assert(strcmp(failure_oct, failure_mex), '%s: error "%s" natively, "%s" through MEX', label, failure_oct, failure_mex);
  assert(numel(out_oct) == numel(out_mex), '%s: output counts differ', label);
  for j = 1:numel(out_oct)
    a = defined_or(out_oct, j);
    b = defined_or(out_mex, j);
    assert(isequaln(a, b) && strcmp(class(a), class(b)) && iscomplex(a) == iscomplex(b) && ...
           isequal(size(a), size(b)), '%s: output %d differs', label, j);
  end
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
};
for k = 1:rows(calls)
  check_same(calls{k, 1}, calls{k, 2}, calls{k, 3}, sprintf('call %d (%s)', k, calls{k, 1}));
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
