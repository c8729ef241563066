function print_case(name, module_times, peer_times, module_err, peer_err, paired)
  % One result line: the thread setting, the module's and the peer's median time with their
  % spread (min and max over the repetitions), the ratio of the medians (peer / module, above 1:
  % the module is faster) with the spread of the ratio over the rounds, and the accuracy each
  % side reached ('-' where there is nothing to measure). scripts/bench-chart.sh reads these
  % lines: the case name, then eleven fields; bench.m prints the header they go under. paired
  % (by default, where both sides have as many times) says the sides took turns round by round;
  % otherwise, as for a peer timed in a process of its own, the ratio's spread is that of the
  % extremes.
  if nargin < 4, module_err = []; end
  if nargin < 5, peer_err = []; end
  if nargin < 6, paired = numel(module_times) == numel(peer_times); end
  if paired
    rounds = peer_times(:) ./ module_times(:);   % measured side by side, round by round
  else
    rounds = [min(peer_times) / max(module_times); max(peer_times) / min(module_times)];
  end
  printf('%-52s %3d  %9.6f %9.6f %9.6f  %9.6f %9.6f %9.6f  %8.2fx %7.2f %7.2f  %9s %9s\n', ...
         name, bench_threads(), median(module_times), min(module_times), max(module_times), ...
         median(peer_times), min(peer_times), max(peer_times), ...
         median(peer_times) / median(module_times), min(rounds), max(rounds), ...
         error_text(module_err), error_text(peer_err));
end

function text = error_text(err)
  if isempty(err)
    text = '-';
  else
    text = sprintf('%.1e', err);
  end
end
