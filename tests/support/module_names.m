function names = module_names()
  % The modules of modules.txt, in its order, as the build read them: CMake passes them to every
  % host test in TTMEX_MODULES. Unset, that is an error, so that no list is checked against nothing.
  text = strtrim(getenv('TTMEX_MODULES'));
  if isempty(text)
    error('module_names: TTMEX_MODULES names no module (the build sets it for each host test)');
  end
  names = strsplit(text, ' ');
end
