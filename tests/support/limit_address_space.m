function limit_address_space(extra_bytes)
  % Limits this host's address space to what it holds now plus extra_bytes, as "ulimit -v" would
  % have limited it from the start, so that an allocation beyond that fails. For a host started by
  % run_octave_child: the limit stays for the rest of its life. Needs prlimit (util-linux).
  status = fileread('/proc/self/status');
  held = sscanf(status(strfind(status, 'VmSize:') + 7:end), '%d', 1) * 1024;
  [failed, output] = system(sprintf('prlimit --pid %d --as=%d', getpid(), held + extra_bytes));
  assert(failed == 0, '%d failed: %s', failed, output);
end
