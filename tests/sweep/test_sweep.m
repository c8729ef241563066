% Bad input through the host, for every built module: each kind of argument in the table below
% takes each input position in turn (the other inputs valid), with 0, 1, all and one more than
% all outputs asked for; then every number of inputs from none to one extra. For each call:
% the host survives, the module prints at most one line of its own, and either it refused (that
% line, and outputs only as its refusal defines them) or it printed nothing and set every output
% it has, each a full double array of the shape it promises. No input is changed by a call.
1;

function kinds = sweep_kinds()
  % name, value: every kind of host value a caller could pass by mistake.
  kinds = {
    'empty []',         []
    'empty 0x3',        zeros(0, 3)
    'empty 3x0',        zeros(3, 0)
    'empty char',       ''
    'scalar 0',         0
    'scalar 1',         1
    'scalar -1',        -1
    'scalar 2.5',       2.5
    'row 1:5',          1:5
    'column (1:5)''',   (1:5)'
    'matrix 3x4',       reshape(1:12, 3, 4)
    'array 2x3x2',      reshape(1:12, 2, 3, 2)
    'empty 0x0x3',      zeros(0, 0, 3)
    'zero matrix',      zeros(4)
    'long row',         ones(1, 1000)
    'char',             'abc'
    'char matrix',      ['ab'; 'cd']
    'logical',          true
    'logical row',      [true false true true false]
    'int32',            int32(3)
    'int32 row',        int32(1:5)
    'uint8',            uint8(7)
    'int64 max',        intmax('int64')
    'single',           single(2)
    'single row',       single(1:5)
    'complex',          1 + 2i
    'complex row',      (1:5) * (1 + 1i)
    'sparse',           sparse(eye(3))
    'sparse scalar',    sparse(1)
    'struct',           struct('a', 1)
    'struct array',     struct('a', {1, 2})
    'cell',             {1, 2}
    'empty cell',       {}
    'function handle',  @sin
    'NaN',              NaN
    'Inf',              Inf
    '-Inf',             -Inf
    'NaN row',          NaN(1, 5)
    'Inf matrix',       Inf(3)
    'NaN matrix',       NaN(4)
    'huge 1e300',       1e300
    '-huge',            -1e300
    '2^31 - 1',         2^31 - 1
    '2^31',             2^31
    '-2^31 - 1',        -2^31 - 1
    '2^53',             2^53
    'denormal',         realmin / 4
    'long column',      ones(1000, 1)
    'length 2',         [1 2]
    'length 7',         ones(1, 7)
  };
end

function modules = sweep_modules(dir)
  % One row per module: its valid inputs, how many outputs a successful call sets, what its
  % refusal leaves in the first output ([] for nothing) and a check of a successful call.
  save_file = fullfile(dir, 'save.tt');
  load_file = fullfile(dir, 'load.tt');
  modules = struct('name', {}, 'valid', {}, 'outputs', {}, 'refusal', {}, 'check', {});
  modules(end + 1) = struct('name', 'coresave', 'valid', {{save_file, 1, [1 1], 5, (1:5)', 0}}, ...
                            'outputs', 1, 'refusal', -1, 'check', @check_coresave);
  modules(end + 1) = struct('name', 'coreload', 'valid', {{load_file}}, ...
                            'outputs', 4, 'refusal', -1, 'check', @check_coreload);
  modules(end + 1) = struct('name', 'skelfac', 'valid', {{magic(4), 1e-8}}, ...
                            'outputs', 3, 'refusal', [], 'check', @check_skelfac);
  modules(end + 1) = struct('name', 'grameig', 'valid', {{magic(4), 2}}, ...
                            'outputs', 2, 'refusal', [], 'check', @check_grameig);
  modules(end + 1) = struct('name', 'batchsolve', 'valid', {{[4 1 2 0; 1 3 1 5], [1 2; 3 4]}}, ...
                            'outputs', 1, 'refusal', [], 'check', @check_batchsolve);
end

function ok = check_coresave(args, outs)
  ok = isscalar(outs{1}) && outs{1} >= 140 && outs{1} == round(outs{1});
end

function ok = check_coreload(args, outs)
  ok = isscalar(outs{1}) && outs{1} >= 0;
  d = outs{1};
  if numel(outs) >= 2, ok = ok && isequal(size(outs{2}), [d + 1, 1]); end
  if numel(outs) >= 3, ok = ok && isequal(size(outs{3}), [d, 1]); end
  if numel(outs) >= 4
    r = outs{2}; n = outs{3};
    ok = ok && isequal(size(outs{4}), [sum(n .* r(1:d) .* r(2:d+1)), 1]);
  end
end

% The column count a module sees: an array of more dimensions as its first unfolding.
function n = unfolded_columns(a)
  n = prod(size(a)(2:end));
end

function ok = check_skelfac(args, outs)
  rank = columns(outs{1});
  ok = rank >= 1 && rows(outs{1}) == rows(args{1});
  if numel(outs) >= 2, ok = ok && isequal(size(outs{2}), [rank, unfolded_columns(args{1})]); end
  if numel(outs) >= 3, ok = ok && isequal(size(outs{3}), [1, rank]); end
end

function ok = check_grameig(args, outs)
  n = unfolded_columns(args{1});
  k = columns(outs{1});
  ok = rows(outs{1}) == n && k <= n;
  if numel(outs) >= 2, ok = ok && isequal(size(outs{2}), [k, 1]); end
end

function ok = check_batchsolve(args, outs)
  ok = isequal(size(outs{1}), [rows(args{1}), columns(args{2})]);
end

% Makes one call; returns '' when it behaved, else what went wrong.
function problem = sweep_call(m, args, nout)
  problem = '';
  f = str2func(m.name);
  names = sprintf('o%d,', 1:nout);
  if nout == 0
    code = 'f(args{:});';
  else
    code = ['[' names(1:end-1) '] = f(args{:});'];
  end
  err = [];
  text = evalc(['try, ' code ' catch err, end']);
  outs = {};
  for k = 1:nout
    if ~exist(sprintf('o%d', k), 'var'), break; end
    outs{k} = eval(sprintf('o%d', k));
  end
  % The host's own warnings (from a solver it runs, say) are not the module's lines.
  lines = strsplit(text, "\n");
  if isempty(lines{end}), lines(end) = []; end
  own = lines(~strncmp(lines, 'warning: ', 9));
  if ~isempty(text) && text(end) ~= "\n"
    problem = 'printed text not ending in a newline';
  elseif numel(own) > 1
    problem = sprintf('printed %d lines', numel(own));
  elseif ~isempty(err) && isempty(regexp(err.message, ...
         '^(element number \d+ undefined in return list|value on right hand side of assignment is undefined)$', 'once'))
    problem = ['raised an error: ' err.message];
  elseif any(cellfun(@(x) ~isa(x, 'double') || issparse(x), outs))
    problem = 'an output is not a full double array';
  elseif ~isempty(own)
    % A refusal: nothing but the refusal's value in the first output.
    if numel(outs) > 1 || (numel(outs) == 1 && ~isequal(outs{1}, m.refusal))
      problem = 'a refusal set outputs beyond its own';
    end
  elseif numel(outs) < min(nout, m.outputs)
    problem = sprintf('printed nothing but set %d of %d outputs', numel(outs), min(nout, m.outputs));
  elseif ~isempty(outs) && ~m.check(args, outs)
    problem = 'outputs of the wrong shape';
  end
  if ~isempty(problem)
    problem = sprintf('%s (printed "%s")', problem, strtrim(text));
  end
end

dir = tempname(); mkdir(dir);
cleanup = onCleanup(@() remove_tree(dir));
% Text inputs in the file name's place become files: they land in the scratch folder.
here = pwd(); cd(dir); back = onCleanup(@() cd(here));
kinds = sweep_kinds();
modules = sweep_modules(dir);
% Every module of modules.txt has its row, and is there as a module of the binding under test:
% a module missing from the table or from the build fails the sweep.
check_module_list('the sweep''s table of modules', {modules.name});
for m = modules
  assert(exist(m.name, 'file') == 3, 'the sweep found no MEX file %s on the path', m.name);
end
coresave(fullfile(dir, 'load.tt'), 2, [1 2 1], [3 2], (1:10)', 0);

failures = {};
for m = modules
  calls = 0;
  for p = 1:numel(m.valid)
    for k = 1:rows(kinds)
      args = m.valid; args{p} = kinds{k, 2};
      for nout = unique([0 1 m.outputs m.outputs + 1])
        problem = sweep_call(m, args, nout);
        calls += 1;
        if ~isempty(problem)
          failures{end + 1} = sprintf('%s: input %d %s, %d outputs: %s', m.name, p, kinds{k, 1}, nout, problem);
        end
      end
    end
  end
  for nin = 0:numel(m.valid)
    for nout = unique([0 1 m.outputs])
      problem = sweep_call(m, m.valid(1:nin), nout);
      calls += 1;
      if ~isempty(problem)
        failures{end + 1} = sprintf('%s: %d inputs, %d outputs: %s', m.name, nin, nout, problem);
      end
    end
  end
  for k = 1:rows(kinds)
    problem = sweep_call(m, [m.valid, kinds(k, 2)], 1);
    calls += 1;
    if ~isempty(problem)
      failures{end + 1} = sprintf('%s: extra input %s: %s', m.name, kinds{k, 1}, problem);
    end
  end
  printf('%s: %d calls\n', m.name, calls);
end

% A module that wrote into an input would have changed the shared values of these tables.
assert(isequaln(kinds, sweep_kinds()), 'a module changed one of its inputs');
fresh = sweep_modules(dir);
assert(isequaln({modules.valid}, {fresh.valid}), 'a module changed one of its inputs');
assert(isempty(failures), sprintf('%d calls misbehaved, among them:\n%s', numel(failures), ...
                                  strjoin(failures(1:min(end, 40)), "\n")));
