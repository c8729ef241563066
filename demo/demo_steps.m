function steps = demo_steps()
  % The demo's steps in the order run_demo runs them: each is demo_<step>.m, beside the modules
  % it shows. Every module of modules.txt is in some step (tests/lists/ checks it).
  steps = {
    'coresave',    {'coresave', 'coreload'}   % saved and loaded together
    'skelfac',     {'skelfac'}
    'grameig',     {'grameig'}
    'batchsolve',  {'batchsolve'}
  };
end
