% CORESAVE  Store a tensor train in a binary TT file.
%
%   bytes = coresave(filename, d, r, n, core, precision)
%
%   Writes the TT tensor with d cores, ranks r (d+1 values), mode sizes n (d values) and the
%   concatenated cores core (sum of n(k)*r(k)*r(k+1) values) to filename, creating or replacing
%   it. precision 0 stores double, 1 single precision; a complex core is stored complex.
%   d, r, n and precision are rounded to the nearest integer (halves away from zero).
%
%   bytes is the size of the file written, or -1 when the call is refused; the reason is printed
%   as one line. Refused, with nothing written: a precision other than 0 or 1 ("Wrong datatype"),
%   r shorter than d+1 or n shorter than d values, core shorter than its element count, negative
%   or non-integer-range sizes, tensors beyond the format's 2^31-1 elements or payload bytes,
%   non-text filenames, numeric inputs that are not real double arrays. A failed write or close
%   (a full disk) is reported and returns -1.
%
%   Example:
%     r = [1 2 1]; n = [3 4];
%     core = randn(n(1)*r(1)*r(2) + n(2)*r(2)*r(3), 1);
%     bytes = coresave('t.tt', 2, r, n, core, 0)   % 268 bytes
%
%   See also CORELOAD.
