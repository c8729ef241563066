function check_module_list(what, listed)
  % Raises an error unless the cell array of names `listed` (repeats allowed) holds every module
  % of modules.txt and nothing else, naming `what` and the modules missing from it or unknown to
  % the table: a list of the modules that lacks one fails, instead of leaving it out unseen.
  modules = module_names();
  missing = setdiff(modules, listed);
  unknown = setdiff(listed, modules);
  if ~isempty(missing)
    error('%s has no entry for module %s of modules.txt', what, strjoin(missing, ', '));
  end
  if ~isempty(unknown)
    error('%s names %s, which modules.txt does not list', what, strjoin(unknown, ', '));
  end
end
