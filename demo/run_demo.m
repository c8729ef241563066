% Runs the demo steps (demo_steps.m): the file modules (save and load together), then the
% numerical ones.
steps = demo_steps();
rand('state', 1); randn('state', 1);
for k = 1:rows(steps)
  feval(['demo_' steps{k, 1}]);
  printf('\n');
end
