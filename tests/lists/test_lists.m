% The demo's steps (demo/demo_steps.m) and the benchmarks' (bench/bench_steps.m) show every module
% of modules.txt and no other, each step through its own demo_<step>.m or bench_<step>.m.
root = getenv('TTMEX_SOURCE_DIR');
lists = {'demo', 'demo_steps'
         'bench', 'bench_steps'};
for k = 1:rows(lists)
  [folder, list] = lists{k, :};
  addpath(fullfile(root, folder));
  steps = feval(list);
  rmpath(fullfile(root, folder));
  check_module_list(sprintf('%s/%s.m', folder, list), [steps{:, 2}]);
  for j = 1:rows(steps)
    step_file = fullfile(root, folder, sprintf('%s_%s.m', folder, steps{j, 1}));
    assert(exist(step_file, 'file') == 2, '%s/%s.m names step %s, but %s is missing', ...
           folder, list, steps{j, 1}, step_file);
  end
end

% The check itself tells a list that lacks a module, or names one too many, from a whole one.
modules = module_names();
check_module_list('the whole list', modules);
for wrong = {modules(2:end), [modules, {'no_such_module'}]}
  failed = false;
  try
    check_module_list('a wrong list', wrong{1});
  catch
    failed = true;
  end
  assert(failed, 'check_module_list accepted %s', strjoin(wrong{1}, ' '));
end
