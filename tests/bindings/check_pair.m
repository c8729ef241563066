function check_pair(native, via_mex, args, nout, label)
  % The same call of two functions: the same printed text, errors and outputs (isequaln, of the
  % same class, complexity and size; NaN where one is not set).
  [text_oct, out_oct, failure_oct] = run_call(native, args, nout);
  [text_mex, out_mex, failure_mex] = run_call(via_mex, args, nout);
  assert(strcmp(text_oct, text_mex), '%s: printed "%s" natively, "%s" through MEX', label, text_oct, text_mex);
  assert(strcmp(failure_oct, failure_mex), '%s: error "%s" natively, "%s" through MEX', label, failure_oct, failure_mex);
  assert(numel(out_oct) == numel(out_mex), '%s: output counts differ', label);
  for j = 1:numel(out_oct)
    a = defined_or(out_oct, j);
    b = defined_or(out_mex, j);
    assert(isequaln(a, b) && strcmp(class(a), class(b)) && iscomplex(a) == iscomplex(b) && ...
           isequal(size(a), size(b)), '%s: output %d differs', label, j);
  end
end

function [text, out, failure] = run_call(name, args, nout)
  % What name(args{:}) prints, its nout outputs (NaN where one is not set) and the error it
  % raised, if any.
  out = num2cell(NaN(1, nout));
  failure = '';
  f = str2func(name);
  try
    if nout == 0
      text = evalc('f(args{:});');
      if exist('ans', 'var'), out = {ans}; end
    else
      text = evalc('[out{1:nout}] = f(args{:});');
    end
  catch err
    text = '';
    failure = err.message;
  end
end

function value = defined_or(values, j)
  % values{j}, or a marker where a failed assignment left that element undefined.
  try
    value = values{j};
  catch
    value = 'undefined';
  end
end
