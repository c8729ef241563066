% CORELOAD  Load a tensor train from a binary TT file.
%
%   [d, r, n, core] = coreload(filename)
%
%   Reads the TT file filename, as CORESAVE writes it, and returns its tensor as double arrays.
%   The header and the sizes are checked in full, and the payload's length against the file's,
%   however many outputs are asked for. The payload itself is read only when core is asked for:
%   [d, r, n] = coreload(filename) costs what reading the sizes costs, whatever the file's size,
%   and so cannot notice a read error inside the payload of an otherwise well-formed file.
%
%   Input:
%     filename  text, the file's name; inputs after the first are ignored
%
%   Outputs (only those asked for are made):
%     d     the number of cores, or -1 when the file is refused
%     r     the d+1 ranks, a (d+1) x 1 column
%     n     the d mode sizes, a d x 1 column
%     core  all cores one after another in one column of count = sum over k of
%           n(k)*r(k)*r(k+1) values; single-precision elements are widened to double exactly.
%           It is complex when the file holds complex elements, unless every imaginary part is
%           zero: Octave then makes it a real array.
%   Bytes after the payload are ignored.
%
%   Refused with d = -1, one printed line and no other output set:
%     - a file that cannot be opened (missing, unreadable): "The file NAME can not be opened";
%     - a folder, FIFO or device: "The file NAME is not a regular file";
%     - a file that does not begin with "TT": "Not a QKR TT file NAME";
%     - another version of the format: "Wrong version of QKR TT file (current is 1), received V";
%     - an element-type code other than 0 to 3 (the low byte of the header's type field, read as
%       a signed number): "Wrong datatype N";
%     - an index pair that gives a negative d or one above 2147483647:
%       "The file NAME has an invalid index pair (FIRST, LAST)";
%     - a negative rank or mode size: "The file NAME holds a negative rank or mode size";
%     - more elements or payload bytes than the format allows: "The file NAME holds more elements
%       or payload bytes than a TT file can (2147483647)";
%     - a file shorter than its sizes say: "The file NAME ends before its SECTION", SECTION being
%       header, index pair, mode sizes, ranks or payload; nothing is allocated for a section
%       before the file's length is known to hold it;
%     - a failed read: "The file NAME could not be read: REASON";
%     - filename not text: "filename must be text";
%     - filename a character matrix (several rows of several characters, or more than two
%       dimensions): "filename must be a character vector".
%   With no input the line "Please specify filename." is printed and no output is set; a failed
%   allocation prints "Out of memory" and returns d = -1.
%
%   Example:
%     file = [tempname() '.tt'];
%     coresave(file, 2, [1 2 1], [3 4], (1:14)', 0);
%     [d, r, n, core] = coreload(file)   % d = 2, r = [1; 2; 1], n = [3; 4], core = (1:14)'
%     delete(file);
%
%   See also CORESAVE.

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

%!shared file
%! file = [tempname() '.tt'];

%!test
%! % Round trips of a train of three cores with mixed ranks in the four element types: doubles
%! % bit for bit, singles as stored.
%! unwind_protect
%!   r = [1 3 2 1]; n = [4 5 3];
%!   count = sum(n .* r(1:end-1) .* r(2:end));
%!   randn('seed', 7);
%!   real_core = randn(count, 1) .* 10 .^ randi([-30 30], count, 1);
%!   complex_core = real_core + 1i * randn(count, 1);
%!   cores = {real_core, 0, real_core
%!            real_core, 1, double(single(real_core))
%!            complex_core, 0, complex_core
%!            complex_core, 1, complex(double(single(real(complex_core))), double(single(imag(complex_core))))};
%!   for k = 1:rows(cores)
%!     [core, precision, expected] = cores{k, :};
%!     coresave(file, 3, r, n, core, precision);
%!     text = evalc('[d, rr, nn, loaded] = coreload(file);');
%!     assert(text, '');
%!     assert(d, 3);
%!     assert(rr, r');
%!     assert(nn, n');
%!     assert(size(loaded), [count 1]);
%!     assert(iscomplex(loaded), iscomplex(core));
%!     assert(isequal(loaded, expected), 'case %d', k);
%!     assert(isa(d, 'double') && isa(rr, 'double') && isa(nn, 'double') && isa(loaded, 'double'));
%!   end
%! unwind_protect_cleanup
%!   remove_file(file);
%! end_unwind_protect

%!test
%! % Fewer outputs give a prefix of the list; inputs after the first are ignored. A complex file
%! % whose imaginary parts are all zero comes back real; the empty train has empty columns.
%! unwind_protect
%!   coresave(file, 2, [1 2 1], [3 4], (1:14)', 0);
%!   assert(coreload(file), 2);
%!   [d, r] = coreload(file, 'ignored', 42);
%!   assert(d, 2);
%!   assert(r, [1; 2; 1]);
%!   [d, r, n] = coreload(file);
%!   assert(n, [3; 4]);
%!   coresave(file, 1, [1 1], 3, complex([1 2 3], [0 0 0]), 1);
%!   [d, r, n, core] = coreload(file);
%!   assert(file_bytes(file)(21), uint8(3));
%!   assert(isreal(core) && isequal(core, [1; 2; 3]));
%!   coresave(file, 0, 1, [], [], 0);
%!   [d, r, n, core] = coreload(file);
%!   assert(d, 0);
%!   assert(r, 1);
%!   assert(size(n), [0 1]);
%!   assert(size(core), [0 1]);
%! unwind_protect_cleanup
%!   remove_file(file);
%! end_unwind_protect

%!test
%! % Bytes after the payload are not read. (The malformed files are refused by the host test,
%! % from the table of them in the test tree.)
%! unwind_protect
%!   coresave(file, 1, [1 1], 5, 1:5, 0);
%!   write_file_bytes(file, [file_bytes(file); 0]);
%!   [d, r, n, core] = coreload(file);
%!   assert(d, 1);
%!   assert(core, (1:5)');
%! unwind_protect_cleanup
%!   remove_file(file);
%! end_unwind_protect

%!test
%! % Names that cannot be opened, that are no regular file, or that are not text.
%! missing = [tempname() '.tt'];
%! text = evalc('d = coreload(missing);');
%! assert(text, sprintf("The file %s can not be opened\n", missing));
%! assert(d, -1);
%! folder = tempdir();
%! text = evalc('d = coreload(folder);');
%! assert(text, sprintf("The file %s is not a regular file\n", folder));
%! assert(d, -1);
%! text = evalc('d = coreload(17);');
%! assert(text, "filename must be text\n");
%! assert(d, -1);
%! text = evalc('d = coreload([folder; folder]);');
%! assert(text, "filename must be a character vector\n");
%! assert(d, -1);

%!test
%! % No input: the usage line and no output.
%! assert(evalc('coreload()'), "Please specify filename.\n");

%!error <value on right hand side of assignment is undefined>
%! evalc('d = coreload();');

%!demo
%! % A complex train saved in single precision and loaded back: the sizes as columns, and the
%! % cores as double values that single precision holds exactly.
%! file = [tempname() '.tt'];
%! r = [1 2 2 1]; n = [3 4 5];
%! count = sum(n .* r(1:end-1) .* r(2:end));
%! coresave(file, 3, r, n, randn(count, 1) + 1i * randn(count, 1), 1);
%! [d, r, n, core] = coreload(file);
%! printf('d = %d, r = [%s], n = [%s], %d complex values\n', d, num2str(r'), num2str(n'), numel(core));
%! held_exactly_in_single = isequal(core, double(single(core)))
%! delete(file);
