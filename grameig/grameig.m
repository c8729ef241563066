% GRAMEIG  Low-rank eigen-decomposition of the Gram matrix A'*A.
%
%   U = grameig(A, r)
%   [U, lambda] = grameig(A, r)
%
%   Approximates G = A'*A of the real m x n matrix A by at most r columns, built by diagonally
%   pivoted Cholesky of G: at every step the column with the largest residual diagonal entry is
%   added, the basis is re-orthogonalised and re-diagonalised, so that G ~ U*diag(lambda)*U'.
%   G itself is never formed.
%
%   Inputs:
%     A       real full double matrix (m x n)
%     r       largest number of columns, rounded to the nearest integer (halves away from zero);
%             more than n is taken as n, zero or less yields no columns
%
%   Outputs:
%     U       n x k matrix with orthonormal columns, k <= min(r, n)
%     lambda  k x 1 eigenvalues in ascending order; column j of U belongs to lambda(j)
%
%   Fewer than r columns come back only when a residual pivot entry is exactly zero (a zero
%   matrix, or a residual that vanishes exactly); a matrix of lower rank otherwise still yields r
%   columns, the last ones with eigenvalues at the level of rounding.
%
%   Refused with one printed line and no output: fewer than two inputs, an A that is not a real
%   full double array (complex, sparse, single or integer), and an r that is empty, not a real
%   double, not finite or outside the 32-bit integer range once rounded.
%
%   Example:
%     A = randn(500, 200) * diag(2 .^ -(1:200));
%     [U, lambda] = grameig(A, 10);
%     norm(A'*A - U*diag(lambda)*U') / norm(A'*A)
