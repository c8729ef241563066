% CORELOAD  Load a tensor train from a binary TT file.
%
%   [d, r, n, core] = coreload(filename)
%
%   Reads the TT file written by CORESAVE and returns the number of cores d, the ranks r
%   ((d+1) x 1), the mode sizes n (d x 1) and all cores concatenated in one column core, always
%   as double arrays (complex when the file holds complex elements; single-precision files are
%   widened exactly). Only the outputs asked for are created; the file is validated in full in
%   every case.
%
%   On failure d is -1, no other output is set, and the reason is printed as one line: a missing
%   or unreadable file, a file that is not a TT file or of another version, an unknown element
%   type, negative or oversized ranks and mode sizes, or a file shorter than its sizes say.
%
%   Example:
%     [d, r, n, core] = coreload('t.tt');
%
%   See also CORESAVE.
