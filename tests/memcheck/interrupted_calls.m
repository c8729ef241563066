% An interrupted call under valgrind: read line by line by an interactive host (an interrupt
% returns to its prompt and the lines after it run), a save of a large core sent SIGINT by a
% background shell a moment in, when under valgrind it is far from its end. (Valgrind delivered
% the signal to a numerical kernel's tight loop only late or not at all; those kernels' interrupts
% are checked natively and under the sanitizers by tests/interrupt.) No output may be set, the
% file saved over must keep its bytes and no temporary file may be left; the host exits with 1
% if not.
% The interrupt may take the line after the call along (the host reads it ahead): that line is a
% statement that does nothing.
failed = 0; checked = 0; folder = tempname(); mkdir(folder); file = fullfile(folder, 'over.tt');
old = uint8(0:255)'; fid = fopen(file, 'w'); fwrite(fid, old); fclose(fid);
core = zeros(5e7, 1);
system(sprintf('(sleep 1; kill -INT %d) &', getpid())); bytes = coresave(file, 1, [1 1], 5e7, core, 1);
1;
fid = fopen(file, 'r'); now = fread(fid, Inf, 'uint8=>uint8'); fclose(fid);
left = numel(dir(fullfile(folder, '.*.tmp'))); given = numel(variables_set('bytes'));
failed = failed + given + ~isequal(now, old) + left;
printf('coresave: output set %d, file kept %d, temporary files %d\n', given, isequal(now, old), left); checked = checked + 1;
confirm_recursive_rmdir(false); rmdir(folder, 's');
failed = failed + (checked ~= 1); printf('interrupted calls: %d checks, %d problems\n', checked, failed); exit(failed > 0);
