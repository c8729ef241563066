function out_of_memory_calls(big)
  % For a host under a limit of 100 MB on what it may add, with both bindings on the path: calls
  % whose outputs or scratch do not fit (the core of the TT file big, grameig's U of 80 GB,
  % batchsolve's scratch system of 128 MB) and empty batches of order 20000, whose scratch system
  % of 3.2 GB is never made. Each is compared across the bindings, then each binding's call
  % prints one line: what it printed and raised, and the size of each output or "unset".
  A = ones(1, 1e5);
  S = zeros(4000);
  F = ones(4000, 1);
  E = zeros(2e4, 0);
  limit_address_space(100e6);
  calls = {'coreload', {big}, 4; 'grameig', {A, 1e5}, 2; 'batchsolve', {S, F}, 1
           'batchsolve', {E, E}, 1; 'batchsolve', {E, E, 'lu'}, 1};
  for k = 1:rows(calls)
    [name, args, nout] = calls{k, :};
    check_pair(name, [name '_mex'], args, nout, name);
    for binding = {'', '_mex'}
      f = str2func([name binding{1}]);
      out = cell(1, nout);
      text = evalc('try, [out{:}] = f(args{:}); catch err, printf("%s\n", err.message); end');
      sizes = repmat({'unset'}, 1, nout);
      for j = 1:nout
        try
          sizes{j} = mat2str(size(out{j}));
        end
      end
      printf('%s: %s%s\n', [name binding{1}], strrep(text, "\n", '; '), strjoin(sizes, ' '));
    end
  end
end
