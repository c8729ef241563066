function run_host_test(script)
  % Runs one host test script; any error fails the test with its message and a non-zero exit.
  try
    run(script);
    printf('%s: all checks passed\n', script);
  catch err
    fprintf(2, '%s: FAILED: %s\n', script, err.message);
    for k = 1:numel(err.stack)
      fprintf(2, '  at %s line %d\n', err.stack(k).name, err.stack(k).line);
    end
    exit(1);
  end
end
