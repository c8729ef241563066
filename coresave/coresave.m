% CORESAVE  Store a tensor train in a binary TT file.
%
%   bytes = coresave(filename, d, r, n, core, precision)
%
%   Writes the TT tensor with d cores, ranks r, mode sizes n and cores core to the file filename,
%   creating it or replacing what it held. Everything is checked before the file is opened, so a
%   refused call leaves an existing file as it was and creates none.
%
%   Inputs:
%     filename   text, the file's name
%     d          number of cores, from 0 to 2147483647
%     r          the d+1 ranks; values after the first d+1 are ignored
%     n          the d mode sizes; values after the first d are ignored
%     core       all cores one after another, core k holding n(k)*r(k)*r(k+1) values: a full
%                double array, real or complex, of any shape, with at least
%                count = sum over k of n(k)*r(k)*r(k+1) values; only the first count are stored
%     precision  0 stores double precision, 1 single precision (each value rounded to the
%                nearest single, beyond whose range it becomes Inf or -Inf); a complex core is
%                stored complex either way
%   d, r, n and precision are real double arrays; every value is rounded to the nearest integer
%   (halves away from zero), and of d and precision only the first element counts. Ranks and mode
%   sizes range from 0 to 2147483647. Inputs after the sixth are ignored.
%
%   Output:
%     bytes      the size of the file written, 140 + 8*d + count*s with s = 8 for real double,
%                16 complex double, 4 real single and 8 complex single elements; -1 when the call
%                is refused or the write fails
%
%   Refused with -1, one printed line and no file touched:
%     - filename not text: "filename must be text";
%     - filename a character matrix (several rows of several characters, or more than two
%       dimensions): "filename must be a character vector";
%     - d, r, n or precision not a real double array (d and precision also when empty), as in
%       "d must be a real double number" or "r must be a real full double array";
%     - d outside 0 to 2147483647 once rounded, NaN or Inf:
%       "d must hold an integer from 0 to 2147483647";
%     - r with fewer than d+1 values or n with fewer than d: "r must hold at least 3 values, not 2";
%     - a rank or mode size that is negative, NaN, Inf or above 2147483647 once rounded:
%       "r must hold integers from 0 to 2147483647" (or "n must ...");
%     - a precision that is NaN, Inf or outside -128 to 127 once rounded (127.6, say):
%       "precision must hold an integer from -128 to 127";
%     - a precision that rounds to an integer p from -128 to 127 other than 0 and 1:
%       "Wrong datatype N", where N = 2*p, plus 1 for a complex core (precision 2 prints
%       "Wrong datatype 4", or 5 with a complex core);
%     - more than 2147483647 elements, or a payload of more than 2147483647 bytes, the most a TT
%       file can hold: "The cores hold more than 2147483647 elements, the most a TT file can hold"
%       or "The payload of B bytes exceeds 2147483647, the most a TT file can hold";
%     - core not a full double array (single, integer, sparse, a cell):
%       "core must be a full double array", or with fewer than count values:
%       "core must hold at least 5 values, not 4";
%     - a filename that exists and is not a regular file (a folder, FIFO, socket or device):
%       "The file NAME is not a regular file", the line coreload prints for it;
%     - a file that cannot be created or written in its folder (a missing folder, no
%       permission), a symbolic link the system does not follow for this process, or a link
%       into an open file (/dev/stdout): "The file NAME can not be opened".
%   A write or close that fails once the new file is open (a full disk) prints "The file NAME
%   could not be written: REASON" or "... could not be closed: REASON" and returns -1; an existing
%   file then stays as it was. A file larger than the file-size limit prints "... could not be
%   written: File too large" before anything is written. With fewer than six inputs the line "Please
%   specify filename, d, r, n, core and precision." is printed and no output is set; a failed
%   allocation prints "Out of memory" and returns -1.
%
%   A save replaces filename as a whole: readers see the old file or the new one, and a failure or
%   Ctrl-C leaves an existing file as it was. How, and what a save needs and may leave, is stated
%   once, in the README of ttmex: "Saving never damages a file".
%
%   Example:
%     file = [tempname() '.tt'];
%     r = [1 2 1]; n = [3 4];
%     core = randn(n(1)*r(1)*r(2) + n(2)*r(2)*r(3), 1);
%     bytes = coresave(file, 2, r, n, core, 0)   % 268 = 140 + 8*2 + 8*14
%     delete(file);
%
%   See also CORELOAD.

%!function bytes = file_bytes(name)
%!  fid = fopen(name, 'r');
%!  assert(fid >= 0, 'cannot open %s', name);
%!  bytes = fread(fid, Inf, 'uint8=>uint8');
%!  fclose(fid);
%!endfunction

%!function write_file_bytes(name, bytes)
%!  fid = fopen(name, 'w');
%!  assert(fid >= 0, 'cannot create %s', name);
%!  fwrite(fid, bytes, 'uint8');
%!  fclose(fid);
%!endfunction

%!function remove_file(name)
%!  if exist(name, 'file'), delete(name); end
%!endfunction

%!function value = int32_at(bytes, offset)
%!  value = double(typecast(bytes(offset + (1:4)), 'int32'));
%!endfunction

%!shared file
%! file = [tempname() '.tt'];

%!test
%! % The four element types of a five-element train: size, type code, sizes and payload; a
%! % precision is rounded to the nearest integer, halves away from zero.
%! unwind_protect
%!   values = [1.5; -2.25; pi; 1e-3; 7];
%!   cases = {
%!     % core               precision  bytes  code  payload read back
%!     values,              0,         188,   0,    @(b) typecast(b(149:end), 'double')
%!     values,              1,         168,   2,    @(b) double(typecast(b(149:end), 'single'))
%!     values + 2i*values,  0,         228,   1,    @(b) typecast(b(149:end), 'double')
%!     values + 2i*values,  1,         188,   3,    @(b) double(typecast(b(149:end), 'single'))
%!     values,              0.4,       188,   0,    []
%!     values,              -0.4,      188,   0,    []
%!     values,              0.5,       168,   2,    []
%!   };
%!   for k = 1:rows(cases)
%!     [core, precision, bytes, code, payload] = cases{k, :};
%!     text = evalc('result = coresave(file, 1, [1 1], 5, core, precision);');
%!     assert(isempty(text) && result == bytes, 'case %d: %d bytes', k, result);
%!     b = file_bytes(file);
%!     assert(numel(b), bytes);
%!     assert(char(b(1:8))', 'TT      ');
%!     assert([int32_at(b, 8), int32_at(b, 16), int32_at(b, 20), int32_at(b, 96), int32_at(b, 104)], ...
%!            [1 128 code 1 1]);
%!     assert([int32_at(b, 128), int32_at(b, 132), int32_at(b, 136), int32_at(b, 140), int32_at(b, 144)], ...
%!            [1 1 5 1 1]);
%!     if ~isempty(payload)
%!       expected = core;
%!       if iscomplex(core), expected = reshape([real(core) imag(core)].', [], 1); end
%!       if code >= 2, expected = double(single(expected)); end
%!       assert(payload(b), expected);
%!     end
%!   end
%! unwind_protect_cleanup
%!   remove_file(file);
%! end_unwind_protect

%!test
%! % Sizes are rounded to the nearest integer; only the values the sizes call for are used, and
%! % a row or column core serves alike; inputs after the sixth are ignored.
%! unwind_protect
%!   assert(coresave(file, 2.5, [1 1 1 1.4], [2 2 1.5], (1:20)', 0), 140 + 24 + 6 * 8);
%!   assert(coresave(file, 2.4, [0.6 2 1 7], [3 3.2 9], 1:100, 0), 140 + 16 + 12 * 8);
%!   b = file_bytes(file);
%!   assert([int32_at(b, 132), int32_at(b, 136), int32_at(b, 140)], [2 3 3]);
%!   assert([int32_at(b, 144), int32_at(b, 148), int32_at(b, 152)], [1 2 1]);
%!   assert(typecast(b(157:end), 'double'), (1:12)');
%!   assert(coresave(file, 0, 1, [], [], 0), 140);
%!   assert(coresave(file, 1, [1 1], 5, 1:5, 0, 'extra', {}), 188);
%! unwind_protect_cleanup
%!   remove_file(file);
%! end_unwind_protect

%!test
%! % Refusals: one line and -1; an existing file keeps its content and a missing one stays
%! % missing.
%! unwind_protect
%!   before = uint8(1:50)';
%!   big = 2^31 - 1;
%!   refusals = {
%!     % inputs (filename d r n core precision)  message
%!     {file, 1, [1 1], 5, 1:5, 2},               "Wrong datatype 4\n"
%!     {file, 1, [1 1], 5, (1:5) * 1i, 2},        "Wrong datatype 5\n"
%!     {file, 1, [1 1], 5, 1:5, -0.5},            "Wrong datatype -2\n"
%!     {file, 1, [1 1], 5, 1:5, -128},            "Wrong datatype -256\n"
%!     {file, 1, [1 1], 5, 1:5, 127.4},           "Wrong datatype 254\n"
%!     {file, 1, [1 1], 5, 1:5, 127.6},           "precision must hold an integer from -128 to 127\n"
%!     {file, 1, [1 1], 5, 1:5, 128},             "precision must hold an integer from -128 to 127\n"
%!     {file, 1, [1 1], 5, 1:5, NaN},             "precision must hold an integer from -128 to 127\n"
%!     {file, 1, [1 1], 5, 1:5, Inf},             "precision must hold an integer from -128 to 127\n"
%!     {file, 1, [1 1], 5, 1:5, []},              "precision must be a real double number\n"
%!     {file, 2, [1 1], [5 5], 1:50, 0},          "r must hold at least 3 values, not 2\n"
%!     {file, 2, [1 1 1], 5, 1:50, 0},            "n must hold at least 2 values, not 1\n"
%!     {file, 1, [1 1], 5, 1:4, 0},               "core must hold at least 5 values, not 4\n"
%!     {file, -1, 1, [], [], 0},                  "d must hold an integer from 0 to 2147483647\n"
%!     {file, NaN, 1, [], [], 0},                 "d must hold an integer from 0 to 2147483647\n"
%!     {file, 2^31, 1, [], [], 0},                "d must hold an integer from 0 to 2147483647\n"
%!     {file, [], 1, [], [], 0},                  "d must be a real double number\n"
%!     {file, int32(1), [1 1], 5, 1:5, 0},        "d must be a real double number\n"
%!     {file, 1 + 1i, [1 1], 5, 1:5, 0},          "d must be a real double number\n"
%!     {file, 1, [1 Inf], 5, 1:5, 0},             "r must hold integers from 0 to 2147483647\n"
%!     {file, 1, [1 -1], 5, 1:5, 0},              "r must hold integers from 0 to 2147483647\n"
%!     {file, 1, [1 1], 2^31, 1:5, 0},            "n must hold integers from 0 to 2147483647\n"
%!     {file, 1, {1, 1}, 5, 1:5, 0},              "r must be a real full double array\n"
%!     {file, 1, [1 1], 5, single(1:5), 0},       "core must be a full double array\n"
%!     {file, 1, [1 1], 5, sparse(1:5), 0},       "core must be a full double array\n"
%!     {file, 1, [1 1], 5, {1, 2, 3, 4, 5}, 0},   "core must be a full double array\n"
%!     {file, 2, [1 1 1], [big 1], 1:5, 0},       "The cores hold more than 2147483647 elements, the most a TT file can hold\n"
%!     {file, 1, [1 1], 300000000, 1:5, 0},       "The payload of 2400000000 bytes exceeds 2147483647, the most a TT file can hold\n"
%!     {42, 1, [1 1], 5, 1:5, 0},                 "filename must be text\n"
%!     {[file; file], 1, [1 1], 5, 1:5, 0},       "filename must be a character vector\n"
%!     {reshape(file, 1, 1, []), 1, [1 1], 5, 1:5, 0}, "filename must be a character vector\n"
%!   };
%!   for k = 1:rows(refusals)
%!     [inputs, message] = refusals{k, :};
%!     for existing = [true false]
%!       if existing, write_file_bytes(file, before); else remove_file(file); end
%!       text = evalc('result = coresave(inputs{:});');
%!       assert(text, message);
%!       assert(result, -1);
%!       if existing
%!         assert(isequal(file_bytes(file), before), 'refusal %d touched the file', k);
%!       else
%!         assert(~exist(file, 'file'), 'refusal %d created the file', k);
%!       end
%!     end
%!   end
%! unwind_protect_cleanup
%!   remove_file(file);
%! end_unwind_protect

%!test
%! % Files that cannot be opened or written.
%! missing = fullfile(tempname(), 'no', 'such.tt');
%! text = evalc('result = coresave(missing, 1, [1 1], 5, 1:5, 0);');
%! assert(text, sprintf("The file %s can not be opened\n", missing));
%! assert(result, -1);
%! text = evalc('result = coresave('''', 1, [1 1], 5, 1:5, 0);');
%! assert(text, "The file  can not be opened\n");
%! assert(result, -1);
%! % A device is not replaced by a file: it is refused before anything is written.
%! if exist('/dev/full', 'file')
%!   text = evalc('result = coresave(''/dev/full'', 1, [1 1], 5, 1:5, 0);');
%!   assert(text, "The file /dev/full is not a regular file\n");
%!   assert(result, -1);
%! end

%!test
%! % Too few inputs: the usage line, and no output.
%! usage = "Please specify filename, d, r, n, core and precision.\n";
%! assert(evalc('coresave()'), usage);
%! assert(evalc('coresave(file, 1, [1 1], 5, 1:5)'), usage);
%! assert(~exist(file, 'file'));

%!error <value on right hand side of assignment is undefined>
%! evalc('bytes = coresave(file, 1, [1 1], 5, 1:5);');

%!demo
%! % A train of three cores saved in double and in single precision: the file sizes, and the
%! % rounding error that single precision brings.
%! r = [1 3 3 1]; n = [4 5 6];
%! count = sum(n .* r(1:end-1) .* r(2:end));
%! core = randn(count, 1);
%! file = [tempname() '.tt'];
%! bytes_double = coresave(file, 3, r, n, core, 0)   % 140 + 8*3 + 8*count
%! bytes_single = coresave(file, 3, r, n, core, 1)   % 140 + 8*3 + 4*count
%! [~, ~, ~, loaded] = coreload(file);
%! largest_rounding_error = max(abs(loaded - core) ./ abs(core))   % below eps('single')/2
%! delete(file);
