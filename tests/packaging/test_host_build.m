% The host-side build: ttmex_build run in this Octave into a fresh folder, and each module it
% built called once from there.
source_dir = getenv('TTMEX_SOURCE_DIR');
modules = module_names();
addpath(fileparts(mfilename('fullpath')));
addpath(source_dir);
out = tempname();
cleanup = onCleanup(@() remove_tree(out));

built = ttmex_build(out);
assert(isequal(sort(built), sort(modules)), 'built %s', strjoin(built, ' '));
addpath(out);
call_each_module(modules, out, source_dir);
[status, output] = system(sprintf('sh "%s" "%s"', getenv('TTMEX_CHECK_EXPORTS'), out));
assert(status == 0, 'status %d: %s', status, output);

% A chosen subset, into a folder that is created.
only = fullfile(out, 'only');
assert(isequal(ttmex_build(only, {'coreload'}), {'coreload'}));
assert(exist(fullfile(only, 'coreload.mex'), 'file') && exist(fullfile(only, 'coreload.m'), 'file'));
assert(~exist(fullfile(only, 'coresave.mex'), 'file'));
