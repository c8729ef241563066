function demo_skelfac()
  % Compresses a matrix of rank 12 and a three-way array with skelfac and prints the rank found
  % and the residual.
  printf('skelfac: cross approximation with full pivoting\n');
  Y = randn(300, 12) * randn(12, 200);
  tol = 1e-10;
  [Q, S, I] = skelfac(Y, tol);
  printf('  Y: %d x %d of rank 12, tol = %g\n', rows(Y), columns(Y), tol);
  printf('  rank found: %d, first pivot rows: %s\n', columns(Q), num2str(I(1:5)));
  printf('  max |Y - Q*S| / max |Y| = %.1e, ||Q''*Q - I|| = %.1e\n', ...
         max(abs(Y - Q * S)(:)) / max(abs(Y(:))), norm(Q' * Q - eye(columns(Q))));

  T = reshape(randn(40, 5) * randn(5, 30 * 20), 40, 30, 20);
  [Q, S] = skelfac(T, 1e-8);
  R = reshape(T, 40, []) - Q * S;
  printf('  three-way array 40 x 30 x 20 (first unfolding of rank 5): rank found %d, ', columns(Q));
  printf('max |residual| / max |T| = %.1e\n', max(abs(R(:))) / max(abs(T(:))));
end
