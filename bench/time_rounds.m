function times = time_rounds(calls, reps)
  % Wall times in seconds: times(k, j) is call j (a function handle) in round k. Every round
  % calls each one once, in order, after one warm-up call of each, so that the shared machine's
  % changing load falls on all of them alike.
  for j = 1:numel(calls)
    calls{j}();
  end
  times = zeros(reps, numel(calls));
  for k = 1:reps
    for j = 1:numel(calls)
      t0 = tic; calls{j}(); times(k, j) = toc(t0);
    end
  end
end
