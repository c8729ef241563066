function names = variables_set(varargin)
  % Those of the named variables that the caller's workspace holds, in the order given: empty
  % when a call set none of its outputs. (exist sees only the workspace it runs in: inside an
  % anonymous function it finds none of the caller's variables, so the check is made here.)
  names = {};
  for k = 1:numel(varargin)
    if evalin('caller', sprintf('exist(''%s'', ''var'')', varargin{k})) == 1
      names{end + 1} = varargin{k};
    end
  end
end
