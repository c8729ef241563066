function demo_grameig()
  % Approximates the Gram matrix of a matrix whose singular values halve one after another, and
  % sets the eigenvalues found beside the largest ones eig(A'*A) gives.
  m = 300; n = 80; r = 8;
  [Q1, ~] = qr(randn(m, n), 0);
  [Q2, ~] = qr(randn(n));
  A = Q1 * diag(2 .^ -(0:n-1)) * Q2';
  printf('grameig: A is %d x %d with singular values 2^0 ... 2^-%d; r = %d\n', m, n, n - 1, r);
  [U, lambda] = grameig(A, r);
  G = A' * A;
  top = sort(eig(G));
  top = top(end-numel(lambda)+1:end);
  printf('  %12s %12s %10s\n', 'grameig', 'eig(A''*A)', 'rel. diff');
  printf('  %12.5e %12.5e %10.2e\n', [lambda, top, abs(lambda - top) ./ top]');
  printf('  orthonormality |U''*U - I| = %.1e; |A''*A - U*diag(lambda)*U''| / |A''*A| = %.1e\n', ...
         norm(U' * U - eye(columns(U))), norm(G - U * diag(lambda) * U') / norm(G));
end
