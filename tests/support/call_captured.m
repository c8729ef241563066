function [text, varargout] = call_captured(nout, f, varargin)
  % Calls f(varargin{:}) asking for nout outputs; returns what it printed and those outputs.
  varargout = cell(1, nout);
  if nout == 0
    text = evalc('f(varargin{:});');
  else
    text = evalc('[varargout{1:nout}] = f(varargin{:});');
  end
end
