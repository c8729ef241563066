function same = same_bits(a, b)
  % Whether two double or single arrays have the same class, size, complexity and bits: the
  % sign of a zero and a NaN's payload count, where isequal would call -0 and 0 equal and a NaN
  % unequal to itself.
  same = strcmp(class(a), class(b)) && isequal(size(a), size(b)) && iscomplex(a) == iscomplex(b) ...
         && isequal(stored_bits(a), stored_bits(b));
end

function bits = stored_bits(x)
  if isa(x, 'single')
    bits = typecast([real(x(:)); imag(x(:))], 'uint32');
  else
    bits = typecast([real(x(:)); imag(x(:))], 'uint64');
  end
end
