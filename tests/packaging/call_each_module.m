function call_each_module(modules, folder, source_dir)
  % Calls each named module once and checks that it is the compiled module (a MEX file or an
  % Octave-native one) installed in folder, that `help` gives its own help file from source_dir,
  % and that it computes. Raises an error on the first failure; a module without a call here
  % fails too, so that none goes unchecked.
  randn('state', 1);
  scratch = tempname(); mkdir(scratch);
  cleanup = onCleanup(@() remove_tree(scratch));
  for k = 1:numel(modules)
    name = modules{k};
    assert(exist(name) == 3, '%s is not a compiled module on the path', name);
    [found_in, ~] = fileparts(which(name));
    assert(strcmp(found_in, folder), '%s comes from %s, not from %s', name, found_in, folder);
    help_file = fileread(fullfile(source_dir, name, [name '.m']));
    h1 = strtrim(regexprep(strtok(help_file, "\n"), '^%', ''));
    assert(~isempty(strfind(get_help_text(name), h1)), 'help %s does not give its help file', name);

    switch name
      case 'coresave'
        bytes = coresave(fullfile(scratch, 'coresave.tt'), 2, [1 2 1], [3 4], (1:14)', 0);
        assert(bytes == 268, 'coresave wrote %d bytes', bytes);
      case 'coreload'
        core = randn(14, 1) + 1i * randn(14, 1);
        file = fullfile(scratch, 'coreload.tt');
        coresave(file, 2, [1 2 1], [3 4], core, 0);
        [d, r, n, loaded] = coreload(file);
        assert(d == 2 && isequal(r, [1; 2; 1]) && isequal(n, [3; 4]) && isequal(loaded, core));
      case 'skelfac'
        Y = randn(30, 4) * randn(4, 20);
        [Q, S, I] = skelfac(Y, 1e-12);
        assert(columns(Q) == 4 && numel(I) == 4);
        assert(norm(Y - Q * S, 'fro') <= 1e3 * eps * norm(Y, 'fro'));
      case 'grameig'
        A = randn(40, 6);
        [U, lambda] = grameig(A, 6);
        G = A' * A;
        assert(norm(G - U * diag(lambda) * U') <= 1e3 * eps * norm(G));
      case 'batchsolve'
        A = randn(3, 3, 4) + 3 * repmat(eye(3), [1 1 4]);
        F = randn(3, 4);
        X = batchsolve(A, F);
        for s = 1:4
          assert(norm(A(:, :, s) * X(:, s) - F(:, s)) <= 1e3 * eps * norm(A(:, :, s)) * norm(X(:, s)));
        end
      otherwise
        error('no call of %s in %s: add one', name, mfilename());
    end
  end
end
