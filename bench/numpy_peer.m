function [times, varargout] = numpy_peer(kind, reps, parameters, varargin)
  % Times what a NumPy or SciPy user would call instead (bench/numpy_peers.py KIND), on the same
  % data: the inputs (real double arrays) go to a scratch folder as column-major doubles, the
  % script times reps rounds after a warm-up in the Python that TTMEX_PYTHON names, and the round
  % times come back with the results of its last call, for the accuracy to be measured here as
  % for every other side. parameters: a cell of numbers or text passed on the command line.
  % scripts/bench.sh sets TTMEX_PYTHON; run by hand, Debian's python3 serves.
  %   numpy_peer('about') prints the versions and the BLAS threads of that Python.
  python = getenv('TTMEX_PYTHON');
  if isempty(python), python = '/usr/bin/python3'; end
  script = fullfile(fileparts(mfilename('fullpath')), 'numpy_peers.py');
  if strcmp(kind, 'about')
    [status, text] = system(sprintf('"%s" "%s" about 2>&1', python, script));
    if status ~= 0, error('numpy_peer: %s cannot run the NumPy peers: %s', python, text); end
    printf('NumPy peers: %s', text);
    return;
  end
  work = tempname(); mkdir(work);
  cleanup = onCleanup(@() remove_tree(work));
  for k = 1:numel(varargin)
    write_array(fullfile(work, sprintf('in%d', k)), varargin{k});
  end
  words = cellfun(@(p) ['"' num2str(p) '"'], parameters, 'UniformOutput', false);
  [status, text] = system(sprintf('"%s" "%s" %s "%s" %d %s 2>&1', python, script, kind, work, ...
                                  reps, strjoin(words, ' ')));
  if status ~= 0, error('numpy_peer: %s failed: %s', kind, text); end
  times = load(fullfile(work, 'times.txt'));
  for k = 1:nargout - 1
    varargout{k} = read_array(fullfile(work, sprintf('out%d', k)));
  end
end

function write_array(name, x)
  fid = fopen([name '.shape'], 'w'); fprintf(fid, '%d ', size(x)); fclose(fid);
  fid = fopen([name '.f64'], 'w'); fwrite(fid, x, 'double', 0, 'ieee-le'); fclose(fid);
end

function x = read_array(name)
  shape = load([name '.shape']);
  fid = fopen([name '.f64'], 'r'); x = fread(fid, Inf, 'double', 0, 'ieee-le'); fclose(fid);
  x = reshape(x, shape);
end
