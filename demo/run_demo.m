% Runs the demo steps: the file modules (save and load together), then the numerical ones.
steps = {'coresave', 'skelfac', 'grameig', 'batchsolve'};
rand('state', 1); randn('state', 1);
for k = 1:numel(steps)
  feval(['demo_' steps{k}]);
  printf('\n');
end
