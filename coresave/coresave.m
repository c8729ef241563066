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
%   non-text filenames, numeric inputs that are not real double arrays, and a filename that
%   exists and is not a regular file (a folder, FIFO, socket or device). A failed write or close
%   (a full disk) is reported and returns -1.
%
%   The new file is written under a hidden temporary name in the same folder and renamed over
%   filename once complete: a failure or Ctrl-C leaves an existing file as it was, and readers see
%   the old file or the new one, never a mix. A symbolic link is followed and the file it leads to
%   replaced; the replaced file's mode (and its owner, where allowed) is kept; hard links to it
%   keep the old contents. A new file gets mode 0644 less the umask. Where the folder refuses new
%   files but the file is writable, the file is written in place. A writer killed outright may
%   leave its temporary file, .NAME.<digits>.tmp, behind.
%
%   Example:
%     r = [1 2 1]; n = [3 4];
%     core = randn(n(1)*r(1)*r(2) + n(2)*r(2)*r(3), 1);
%     bytes = coresave('t.tt', 2, r, n, core, 0)   % 268 bytes
%
%   See also CORELOAD.
