function built = ttmex_build(outdir, modules)
% TTMEX_BUILD  Compile the ttmex modules with this host's own mex command.
%
%   ttmex_build(outdir)
%   ttmex_build(outdir, modules)
%   built = ttmex_build(...)
%
%   Builds every module of this source tree (or the names in the cell array modules) into the
%   folder outdir, created when missing, and copies each module's help file beside it; then
%   addpath(outdir) makes them callable and `help NAME` shows their help. Needs neither CMake
%   nor make: run it from any folder, inside Octave or MATLAB, with a C++20 compiler that the
%   host's mex command uses (g++ 10 or later).
%
%   In Octave the modules link the BLAS and LAPACK that Octave itself uses (mkoctfile -p
%   BLAS_LIBS and LAPACK_LIBS). In MATLAB they are built with the R2017b API (separate real and
%   imaginary parts) against MATLAB's own libmwblas and libmwlapack, with 64-bit BLAS integers
%   (-DTTMEX_BLAS_INT64). The MATLAB route is untested.
%
%   built is the cell array of the module names built. An error is raised when a module does
%   not compile; the modules built before it stay in outdir.
%
%   The sources of each module are read from its manifest NAME/sources.txt, the list that every
%   build route of ttmex uses.
%
%   Example:
%     ttmex_build('mex');
%     addpath('mex');
%     help coreload

  root = fileparts(mfilename('fullpath'));
  if nargin < 2
    modules = tree_modules(root);
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if is_octave
    restore = octave_compile_flags();  %#ok<NASGU> (restores CXXFLAGS when it goes)
  end

  built = {};
  for k = 1:numel(modules)
    name = modules{k};
    [sources, includes, uses_blas] = module_closure(root, name);
    sources = cellfun(@(file) fullfile(root, file), sources, 'UniformOutput', false);
    includes = cellfun(@(folder) ['-I' fullfile(root, folder)], includes, 'UniformOutput', false);
    if is_octave
      build_for_octave(root, outdir, name, sources, includes, uses_blas);
    else
      build_for_matlab(outdir, name, sources, includes, uses_blas);
    end
    copyfile(fullfile(root, name, [name '.m']), outdir);
    fprintf('ttmex_build: %s\n', fullfile(outdir, [name '.' mexext()]));
    built{end + 1} = name; %#ok<AGROW>
  end
end

function build_for_octave(root, outdir, name, sources, includes, uses_blas)
  % Only mexFunction is exported: hidden visibility (in CXXFLAGS) and the version script.
  args = [includes, sources, {['-Wl,--version-script=' fullfile(root, 'cmake', 'mexFunction.map')], ...
          '-Wl,--no-undefined', ['-L' mkoctfile_value('OCTLIBDIR')]}, ...
          words(mkoctfile_value('OCTAVE_LIBS'))];
  if uses_blas
    args = [args, words(mkoctfile_value('LAPACK_LIBS')), words(mkoctfile_value('BLAS_LIBS')), ...
            words(mkoctfile_value('FLIBS'))];
  end
  mex(args{:}, '-o', fullfile(outdir, [name '.mex']));
end

function build_for_matlab(outdir, name, sources, includes, uses_blas)
  % MATLAB's mex exports mexFunction alone on its own; the entries use the separate-complex API.
  flags = {'-R2017b', '-DTTMEX_BLAS_INT64'};
  if ispc()
    flags{end + 1} = 'COMPFLAGS=$COMPFLAGS /std:c++20';
  else
    flags{end + 1} = 'CXXFLAGS=$CXXFLAGS -std=c++20 -fvisibility=hidden';
  end
  libs = {};
  if uses_blas
    libs = {'-lmwlapack', '-lmwblas'};
  end
  mex(flags{:}, includes{:}, sources{:}, libs{:}, '-outdir', outdir, '-output', name);
end

function restore = octave_compile_flags()
  % mkoctfile takes its compiler flags from CXXFLAGS: its own, plus C++20 and hidden visibility.
  old = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [mkoctfile_value('CXXFLAGS') ' -std=c++20 -fvisibility=hidden ' ...
                      '-fvisibility-inlines-hidden']);
  if isempty(old)
    restore = onCleanup(@() unsetenv('CXXFLAGS'));
  else
    restore = onCleanup(@() setenv('CXXFLAGS', old));
  end
end

function value = mkoctfile_value(name)
  value = strtrim(mkoctfile('-p', name));
end

function list = words(text)
  list = regexp(strtrim(text), '\s+', 'split');
  list = list(~cellfun(@isempty, list));
end

function modules = tree_modules(root)
  % Every folder whose manifest names an entry is a module.
  modules = {};
  listing = dir(root);
  for k = 1:numel(listing)
    folder = fullfile(root, listing(k).name);
    if listing(k).isdir && listing(k).name(1) ~= '.' && exist(fullfile(folder, 'sources.txt'), 'file') ...
        && ~isempty(manifest(folder, 'entry'))
      modules{end + 1} = listing(k).name; %#ok<AGROW>
    end
  end
end

function [sources, includes, uses_blas] = module_closure(root, name)
  % What one module compiles, relative to root: its entry and kernel, the library sources of the
  % shared parts it uses and of common/; the folders to include; whether it links BLAS/LAPACK.
  % The same reading as cmake/TtmexSources.cmake.
  folder = fullfile(root, name);
  if ~exist(fullfile(folder, 'sources.txt'), 'file')
    error('ttmex_build: no module %s in %s', name, root);
  end
  sources = strcat([name '/'], [manifest(folder, 'entry'), manifest(folder, 'kernel')]);
  includes = {name};
  uses = manifest(folder, 'uses');
  uses_blas = any(strcmp(uses, 'blas'));
  parts = [uses(~strcmp(uses, 'blas')), {'common'}];
  for k = 1:numel(parts)
    sources = [sources, strcat([parts{k} '/'], manifest(fullfile(root, parts{k}), 'library'))]; %#ok<AGROW>
    includes{end + 1} = parts{k}; %#ok<AGROW>
  end
end

function items = manifest(folder, kind)
  % The items of one kind in folder/sources.txt: lines "kind file...", # starting a comment line.
  lines = regexp(fileread(fullfile(folder, 'sources.txt')), '\r?\n', 'split');
  items = {};
  for k = 1:numel(lines)
    line = words(lines{k});
    if numel(line) > 1 && strcmp(line{1}, kind)
      items = [items, line(2:end)]; %#ok<AGROW>
    end
  end
end
