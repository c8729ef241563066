function demo_coresave()
  % Stores a random TT tensor in each of the four element types and loads it back.
  d = 4; r = [1 3 5 2 1]; n = [6 4 7 5];
  count = sum(n .* r(1:d) .* r(2:d+1));
  core = randn(count, 1);
  zcore = core + 1i * randn(count, 1);
  file = [tempname() '.tt'];
  printf('TT file storage: d = %d, ranks [%s], mode sizes [%s], %d elements\n', ...
         d, num2str(r), num2str(n), count);
  types = {'real double', core, 0; 'complex double', zcore, 0; ...
           'real single', core, 1; 'complex single', zcore, 1};
  for k = 1:rows(types)
    [name, values, precision] = types{k, :};
    bytes = coresave(file, d, r, n, values, precision);
    [d2, r2, n2, loaded] = coreload(file);
    same_sizes = d2 == d && isequal(r2', r) && isequal(n2', n);
    err = max(abs(loaded - values)) / max(abs(values));
    printf('  %-15s %6d bytes written, sizes %s, largest relative round-trip error %.2e\n', ...
           name, bytes, ifelse_text(same_sizes, 'match', 'DIFFER'), err);
  end
  delete(file);
end

function text = ifelse_text(condition, yes, no)
  if condition, text = yes; else, text = no; end
end
