% The Octave package as a user gets it: make dist's tarball installed with pkg into a private
% prefix and package list (never the user's own), loaded, and each function called once.
tarball = getenv('TTMEX_DIST');
source_dir = getenv('TTMEX_SOURCE_DIR');
modules = module_names();
addpath(fileparts(mfilename('fullpath')));
root = tempname(); mkdir(root);
cleanup = onCleanup(@() remove_tree(root));

prefix = fullfile(root, 'packages');
pkg('prefix', prefix, prefix);
pkg('local_list', fullfile(root, 'octave_packages'));
pkg('global_list', fullfile(root, 'octave_packages_global'));
pkg('install', '-local', tarball);
pkg('load', 'ttmex');

installed = pkg('list', 'ttmex');
assert(numel(installed) == 1 && installed{1}.loaded);
assert(strcmp(installed{1}.version, getenv('TTMEX_VERSION')), 'version %s', installed{1}.version);
% The modules and their help files are in the package's architecture folder, as pkg names it.
arch = [__octave_config_info__('canonical_host_type') '-' __octave_config_info__('api_version')];
folder = fullfile(installed{1}.archprefix, arch);
assert(strncmp(folder, prefix, numel(prefix)), 'installed in %s', folder);
% The INDEX names every module, and nothing else.
description = pkg('describe', 'ttmex');
provided = [cellfun(@(c) c.functions, description{1}.provides, 'UniformOutput', false){:}];
assert(isequal(sort(provided), sort(modules)), 'INDEX lists %s', strjoin(provided, ' '));

call_each_module(modules, folder, source_dir);
[status, output] = system(sprintf('sh "%s" "%s"', getenv('TTMEX_CHECK_EXPORTS'), folder));
assert(status == 0, 'status %d: %s', status, output);
