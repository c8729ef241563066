% Interrupted calls under valgrind: read line by line by an interactive host (an interrupt
% returns to its prompt, and the next line runs), each call sent SIGINT by a background shell a
% few seconds in, when under valgrind it is far from its end. No output may be set, the file
% saved over must keep its bytes and no temporary file may be left; the host exits with 1 if not.
failed = 0; folder = tempname(); mkdir(folder); file = fullfile(folder, 'over.tt');
old = uint8(0:255)'; fid = fopen(file, 'w'); fwrite(fid, old); fclose(fid);
Y = rand(1000); core = zeros(2e7, 1);
system(sprintf('(sleep 3; kill -INT %d) &', getpid())); [Q, S, I] = skelfac(Y, 0);
failed = failed + exist('Q', 'var') + exist('S', 'var') + exist('I', 'var');
system(sprintf('(sleep 3; kill -INT %d) &', getpid())); bytes = coresave(file, 1, [1 1], 2e7, core, 1);
fid = fopen(file, 'r'); now = fread(fid, Inf, 'uint8=>uint8'); fclose(fid);
failed = failed + exist('bytes', 'var') + ~isequal(now, old) + numel(dir(fullfile(folder, '.*.tmp')));
confirm_recursive_rmdir(false); rmdir(folder, 's');
printf('interrupted calls: %d problems\n', failed); exit(failed > 0);
