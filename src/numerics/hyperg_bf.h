// Log Bayes factors of a normal linear model against the intercept-only model
// under the hyper-g and hyper-g/n priors (hyperparameter 4).
#ifndef QUILLMOOR_NUMERICS_HYPERG_BF_H
#define QUILLMOOR_NUMERICS_HYPERG_BF_H

namespace quillmoor {

// Closed form through 2F1.
double logBFhyperg(int n, int p, double R2);

// For n <= 99 the package's R function logBFhypergn, otherwise (or when that
// gives NA) the Laplace approximation.
double logBFhypergn(int n, int p, double R2);

// Laplace approximation in log g; d counts the intercept.
double LogBF_Hg_null(double R2, int n, int d, double alpha, int gpower);

// log of the hyper-g/n (hyperparameter 4) Bayes factor by a fixed
// trapezoidal rule in t = log g around the peak of the integrand (n, p as
// doubles); NaN where the peak or the span of the rule cannot be found.
double logBFhypergnRule(double n, double p, double R2);

// The non-negative root of x^3 + a x^2 + b x + c = 0 and how many there are.
void posroot(double a, double b, double c, double& root, double& count);

double lik_null_HG(double g, double R2, int n, int k, double alpha,
                   int gpower);
double info_null_HG(double g, double R2, int n, int k, double alpha);

}  // namespace quillmoor

#endif
