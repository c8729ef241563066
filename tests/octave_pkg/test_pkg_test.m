% pkg test ttmex in the installed package: make dist's tarball installed with pkg into a private
% prefix and package list (never the user's own), in the layout TTMEX_PKG_LAYOUT names, then
% `pkg test ttmex`, whose report must show every module's help file with all its test blocks
% passed and no failure.
tarball = getenv('TTMEX_DIST');
modules = module_names();
root = tempname(); mkdir(root);
start = pwd();
cleanup = onCleanup(@() remove_tree(root));

prefix = fullfile(root, 'share');
switch getenv('TTMEX_PKG_LAYOUT')
  case 'one-prefix'
    archprefix = prefix;                    % pkg's default for a user's own install
  case 'arch-prefix'
    archprefix = fullfile(root, 'lib');     % its default for a global install (as root)
  otherwise
    error('TTMEX_PKG_LAYOUT must be one-prefix or arch-prefix, not "%s"', getenv('TTMEX_PKG_LAYOUT'));
end
pkg('prefix', prefix, archprefix);
pkg('local_list', fullfile(root, 'octave_packages'));
pkg('global_list', fullfile(root, 'octave_packages_global'));
pkg('install', '-local', tarball);

% pkg test writes its log into the current folder.
cd(root);
unwind_protect
  report = evalc('pkg(''test'', ''ttmex'');');
unwind_protect_cleanup
  cd(start);
end_unwind_protect
printf('%s', report);

for k = 1:numel(modules)
  counts = regexp(report, [filesep modules{k} '\.m \.* pass +(\d+)/(\d+)'], 'tokens', 'once');
  assert(~isempty(counts), 'pkg test ran no tests of %s', modules{k});
  passed = str2double(counts{1});
  total = str2double(counts{2});
  assert(total > 0 && passed == total, '%s: %d of %d test blocks passed', modules{k}, passed, total);
end
assert(~isempty(regexp(report, 'FAIL +0\n', 'once')), 'pkg test reports failures');
