function t = median_time(f, reps)
  % Median wall time in seconds of reps calls of the function handle f, after one warm-up call.
  if nargin < 2, reps = 7; end
  f();
  times = zeros(reps, 1);
  for k = 1:reps
    t0 = tic; f(); times(k) = toc(t0);
  end
  t = median(times);
end
