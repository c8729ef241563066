function run_module_tests(name, mex_dir)
  % Runs the Octave test blocks of one module's help file with Octave's own test function, as
  % `pkg test ttmex` does in an installed package, then each of its demos. Exits with status 1
  % unless the help file is the one in mex_dir, it holds tests and a demo, every test block
  % passes and every demo runs.
  help_file = file_in_loadpath([name '.m']);
  ok = strcmp(help_file, fullfile(mex_dir, [name '.m']));
  if ~ok
    printf('%s: the help file found is %s, not the one in %s\n', name, help_file, mex_dir);
  end

  [passed, total] = test(name, 'quiet', stdout);
  printf('%s: %d of %d test blocks passed\n', name, passed, total);
  ok = ok && total > 0 && passed == total;

  [code, starts] = test(name, 'grabdemo');
  demos = numel(starts) - 1;
  if demos < 1
    printf('%s: no demo\n', name);
    ok = false;
  end
  for k = 1:demos
    % The way demo() runs a block: as a function of its own, without variables around it.
    block = code(starts(k):starts(k + 1) - 1);
    try
      eval(sprintf('function __demo__()\n%s\nendfunction', block));
      evalc('__demo__();');
      printf('%s: demo %d ran\n', name, k);
    catch err
      printf('%s: demo %d failed: %s\n', name, k, err.message);
      ok = false;
    end
  end
  exit(~ok);
end
