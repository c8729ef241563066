function [status, output] = run_octave_child(commands, shell_setup)
  % Runs the Octave commands in a fresh octave-cli with the built modules and these helpers on the
  % path, started by a shell that first runs shell_setup (limits such as "ulimit -f ...", traps);
  % gives its exit status and everything it printed. For conditions a test must not impose on its
  % own host.
  if nargin < 2, shell_setup = ':'; end
  script = [tempname() '.m'];
  fid = fopen(script, 'w');
  fprintf(fid, '%s\n', commands);
  fclose(fid);
  cleanup = onCleanup(@() delete(script));
  [status, output] = system(sprintf('%s; exec "%s" --eval "addpath(''%s''); addpath(''%s''); source(''%s'');" 2>&1', ...
                                    shell_setup, getenv('TTMEX_OCTAVE'), getenv('TTMEX_MODULE_DIR'), ...
                                    fileparts(mfilename('fullpath')), script));
end
