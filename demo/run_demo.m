% Runs one demo step per module that is built, in the order the modules were made.
steps = {'coresave', 'skelfac', 'grameig', 'batchsolve'};
rand('state', 1); randn('state', 1);
for k = 1:numel(steps)
  if exist(steps{k}, 'file') == 3 && exist(['demo_' steps{k}], 'file') == 2
    feval(['demo_' steps{k}]);
    printf('\n');
  end
end
