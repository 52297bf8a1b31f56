// Brent's root finder and the smoothing parameter that gives a spline a
// requested number of degrees of freedom.
#ifndef QUILLMOOR_NUMERICS_ZEROIN_H
#define QUILLMOOR_NUMERICS_ZEROIN_H

#include <cstddef>
#include <functional>

namespace quillmoor {

// Argument record of the degrees-of-freedom target function.
struct TargetData {
  const double* lambdas;
  std::size_t nLambdas;
  double df;
};

// df(rho) - target, df(rho) = sum_i lambda_i / (1/rho + lambda_i).
double target(double rho, void* data);

typedef std::function<double(double)> ScalarFunction;

// Brent's method on [ax, bx] given f(ax) = fa and f(bx) = fb. Tol: in the
// requested tolerance, out the final bracket width; Maxit: in the limit, out
// the iterations used or -1 when the limit was reached.
double R_zeroin2(double ax, double bx, double fa, double fb,
                 const ScalarFunction& f, double& Tol, int& Maxit);

// Evaluates f(ax), then f(bx), then runs R_zeroin2.
double R_zeroin(double ax, double bx, const ScalarFunction& f, double& Tol,
                int& Maxit);

// rho with df(rho) = df for the given eigenvalues, solved on log rho to
// rounding accuracy. The one solver of the package: the R layer computes its
// whole-degree smoothing parameters with it too (cpp_splineRho). A df outside
// (0, number of positive eigenvalues) is a std::domain_error.
double getRho(const double* lambdas, std::size_t nLambdas, double df);

// Smoothing parameter of covariate j (0-based) for df degrees of freedom:
// element df - 2 of its precomputed values for a whole df (exactly whole: the
// same rule as the R layer's), getRho of its eigenvalues with target df - 1
// otherwise. A whole df without a precomputed
// value is an error naming the covariate.
double smoothingParameter(const double* rhos, std::size_t nRhos,
                          const double* lambdas, std::size_t nLambdas, int j,
                          double df);

}  // namespace quillmoor

#endif
