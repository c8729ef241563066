function print_ratio(name, module_time, peer_time)
  % One benchmark line: the module's time, the peer's time and how many times faster the module is.
  printf('%-44s %12.6f %12.6f %7.2fx\n', name, module_time, peer_time, peer_time / module_time);
end
