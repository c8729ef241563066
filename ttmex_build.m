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
%   The modules and their flags are read from modules.txt, which every build route of ttmex
%   follows: each module compiles core/*.cpp, host/*.cpp, the MEX binding host/mex/*.cpp and the
%   .cpp files of its own folder. The Octave package and `make install` give Octave users the
%   Octave-native modules instead, whose outputs Octave takes over without the copy it makes of
%   every MEX file's outputs.
%
%   Example:
%     ttmex_build('mex');
%     addpath('mex');
%     help coreload

  root = fileparts(mfilename('fullpath'));
  table = read_table(fullfile(root, 'modules.txt'));
  if nargin < 2
    modules = table.modules;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if is_octave
    restore = octave_compile_flags(table);  %#ok<NASGU> (restores CXXFLAGS when it goes)
  end

  built = {};
  shared = [tree_sources(root, 'core'), tree_sources(root, 'host'), tree_sources(root, fullfile('host', 'mex'))];
  includes = {['-I' fullfile(root, 'core')], ['-I' fullfile(root, 'host')]};
  for k = 1:numel(modules)
    name = modules{k};
    if ~any(strcmp(table.modules, name))
      error('ttmex_build: no module %s in %s', name, fullfile(root, 'modules.txt'));
    end
    sources = [tree_sources(root, name), shared];
    uses_blas = any(strcmp(table.blas_modules, name));
    if is_octave
      build_for_octave(root, table, outdir, name, sources, includes, uses_blas);
    else
      build_for_matlab(table, outdir, name, sources, includes, uses_blas);
    end
    copyfile(fullfile(root, name, [name '.m']), outdir);
    fprintf('ttmex_build: %s\n', fullfile(outdir, [name '.' mexext()]));
    built{end + 1} = name; %#ok<AGROW>
  end
end

function build_for_octave(root, table, outdir, name, sources, includes, uses_blas)
  % Only mexFunction is exported: hidden visibility (in CXXFLAGS) and the version script.
  args = [includes, sources, {['-Wl,--version-script=' fullfile(root, table.exports)]}, ...
          table.ldflags, {['-L' mkoctfile_value('OCTLIBDIR')]}, words(mkoctfile_value('OCTAVE_LIBS'))];
  if uses_blas
    for k = 1:numel(table.octave_blas)
      args = [args, words(mkoctfile_value(table.octave_blas{k}))]; %#ok<AGROW>
    end
  end
  mex(args{:}, '-o', fullfile(outdir, [name '.mex']));
end

function build_for_matlab(table, outdir, name, sources, includes, uses_blas)
  % MATLAB's mex exports mexFunction alone on its own; the entries use the separate-complex API.
  flags = {'-R2017b', '-DTTMEX_BLAS_INT64', ['CXXFLAGS=$CXXFLAGS ' strjoin(table.cxxflags, ' ')]};
  % libut holds utIsInterruptPending, the flag of a pending Ctrl-C that the host layer polls.
  libs = {'-lut'};
  if uses_blas
    libs = [libs, {'-lmwlapack', '-lmwblas'}];
  end
  mex(flags{:}, includes{:}, sources{:}, libs{:}, '-outdir', outdir, '-output', name);
end

function restore = octave_compile_flags(table)
  % mkoctfile takes its compiler flags from CXXFLAGS: its own, and the table's.
  old = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [mkoctfile_value('CXXFLAGS') ' ' strjoin(table.cxxflags, ' ')]);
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

function sources = tree_sources(root, folder)
  % Every .cpp file of one folder of the tree, as full paths.
  listing = dir(fullfile(root, folder, '*.cpp'));
  sources = cellfun(@(file) fullfile(root, folder, file), {listing.name}, 'UniformOutput', false);
end

function table = read_table(file)
  % modules.txt: lines "kind word...", # starting a comment line.
  table = struct('modules', {{}}, 'blas_modules', {{}}, 'cxxflags', {{}}, 'ldflags', {{}}, ...
                 'exports', '', 'octave_blas', {{}});
  lines = regexp(fileread(file), '\r?\n', 'split');
  for k = 1:numel(lines)
    line = words(lines{k});
    if numel(line) < 2 || line{1}(1) == '#'
      continue;
    end
    switch line{1}
      case 'module'
        table.modules{end + 1} = line{2};
        if any(strcmp(line(3:end), 'blas'))
          table.blas_modules{end + 1} = line{2};
        end
      case 'exports'
        table.exports = line{2};
      case {'cxxflags', 'ldflags', 'octave_blas'}
        table.(line{1}) = [table.(line{1}), line(2:end)];
    end
  end
end
