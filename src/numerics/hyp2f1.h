// Gauss hypergeometric function 2F1(a, b; c; x) for real arguments, and its
// logarithm with a Laplace-approximation fallback.
#ifndef QUILLMOOR_NUMERICS_HYP2F1_H
#define QUILLMOOR_NUMERICS_HYP2F1_H

namespace quillmoor {

// Reports on the console instead of throwing (only a user interrupt during
// a long evaluation ends it with an exception). Divergence gives +Inf; a
// result that cannot be formed (non-finite or enormous parameters) gives NaN
// with a "total loss of precision" report.
double hyp2f1(double a, double b, double c, double x);
double hyp2f1_series(double a, double b, double c, double x, double& loss);
double hyp2f1_transformed(double a, double b, double c, double x, double& loss);

// log 2F1; when 2F1 is not finite, warns and returns the Laplace value.
double log_hyp2f1(double a, double b, double c, double x);

// Laplace approximation of Euler's integral, and of log 2F1 built on it.
double log_psi_laplace(double a, double b, double c, double x);
double log_hyp2f1_laplace(double a, double b, double c, double x);

}  // namespace quillmoor

#endif
