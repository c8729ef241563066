function steps = bench_steps()
  % The benchmarks of the modules in the order bench.m runs them: each is bench_<step>.m, beside
  % the modules it times. Every module of modules.txt is in some step (tests/lists/ checks it);
  % bench_bindings.m compares the two bindings of each of these modules.
  steps = {
    'coresave',    {'coresave', 'coreload'}   % saves and loads together
    'skelfac',     {'skelfac'}
    'grameig',     {'grameig'}
    'batchsolve',  {'batchsolve'}
  };
end
