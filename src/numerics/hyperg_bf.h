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

// Scale of the prior on g: hyper-g (1 + g)^(-a/2), or hyper-g/n
// (1 + g/n)^(-a/2).
enum class GPriorScale { Unit, PerObservation };

// log Bayes factor under hyper-g or hyper-g/n (a = 4) for 1 - R2 = W, by a
// trapezoidal rule in u with t = log g = mode + s k sinh(u / k): a few dozen
// evaluations of the integrand whatever n (n, p as doubles, W in (0, 1]).
// NaN where the peak or the span of the rule cannot be found.
double logBFRule(double n, double p, double W, GPriorScale scale);

// Hyper-g log Bayes factor for 1 - R2 = W without console output or
// warnings, at a cost that does not grow with n: the positive series of 2F1
// where it needs few terms, logBFRule otherwise.
double logBFhypergIntegral(double n, double p, double W);

// The Laplace approximations in log g for 1 - R2 = W, quietly: NaN where the
// approximation has no single mode.
double logBFhypergLaplace(double n, double p, double W);
double logBFhypergnLaplace(double n, double p, double W);

// log of the integrand of logBFRule at t = log g: the unnormalised log
// posterior density of t for a model with n, p and 1 - R2 = W.
double logBFIntegrand(double t, double n, double p, double W, GPriorScale scale);

// logBFRule for hyper-g/n with W = 1 - R2; NaN for R2 outside [0, 1).
double logBFhypergnRule(double n, double p, double R2);

// The non-negative root of x^3 + a x^2 + b x + c = 0 and how many there are.
void posroot(double a, double b, double c, double& root, double& count);

double lik_null_HG(double g, double R2, int n, int k, double alpha,
                   int gpower);
double info_null_HG(double g, double R2, int n, int k, double alpha);

}  // namespace quillmoor

#endif
