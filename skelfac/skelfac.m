% SKELFAC  Cross (skeleton) approximation with full pivoting, compressed by QR.
%
%   Q = skelfac(Y, tol)
%   [Q, S] = skelfac(Y, tol)
%   [Q, S, I] = skelfac(Y, tol)
%
%   Approximates the n x m matrix Y by Q*S, where Q (n x r) has orthonormal columns and S is
%   r x m. Each step takes the residual entry of largest absolute value as pivot (the first in
%   column-major order on ties; NaN entries are never chosen) and subtracts the rank-one term
%   through its row and column. The steps stop when no residual entry exceeds tol*max(abs(Y(:)))
%   or when r reaches min(n, m); the pivot columns are then orthonormalised. A NaN tol, or a
%   negative tol with a non-zero Y, takes min(n, m) steps; once the residual holds no entry
%   above 0 the further coefficients are not finite.
%
%   Y is a real full double matrix. An array with more dimensions is taken as its first
%   unfolding, size(Y, 1) x (numel(Y) / size(Y, 1)). tol is a real double; its first element is
%   used.
%
%   Q  n x r, orthonormal columns.
%   S  r x m coefficients; Y - Q*S is the final residual.
%   I  1 x r, the pivot rows counted from 1, in the order they were chosen.
%
%   When no step is taken (a zero or empty Y, or tol >= 1), r is 1: Q is the first unit vector
%   (n x 1), S is a zero row and I is 1.
%
%   Refused with one printed line and no output: fewer than two inputs, a Y that is not a real
%   full double array, a tol that is empty or not a real double.
%
%   Example:
%     Y = randn(200, 5) * randn(5, 300);
%     [Q, S, I] = skelfac(Y, 1e-10);
%     size(Q, 2)                       % 5
%     norm(Y - Q*S, 'fro') / norm(Y, 'fro')
