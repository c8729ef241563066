function yes = under_sanitizer()
  % True when this host runs with the sanitizer's runtime preloaded (make sanitize), which
  % reserves far more address space than any limit on it would leave.
  yes = ~isempty(strfind(getenv('LD_PRELOAD'), 'asan'));
end
