// The four priors on g and their construction from the R objects.
#include "glm/g_priors.h"

#include "boundary/convert.h"

#include <Rmath.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quillmoor {

// Log of the density (a - 2)/2 * (1 + g)^(-a/2), where the constant subtracted is log 2. It needs
// a > 2 for a finite result. With a = 4 and g = 1 the density is 1/4, so this returns about
// -1.386.
double HypergPrior::logDens(double g) const {
  return std::log(a - 2.0) - 0.6931471805599453 - (0.5 * a) * std::log1p(g);
}

double HypergnPrior::logDens(double g) const {
  // The hyper-g density taken at g / n; the extra -log(n) is the Jacobian of that rescaling and
  // keeps the integral over g at one.
  return std::log(a - 2.0) - 0.6931471805599453 - std::log(n) -
         (0.5 * a) * std::log1p(g / n);
}

double InvGammaGPrior::logDens(double g) const {
  // The last two terms are the normalising constant, free of g; g, a and b must be positive.
  return -(1.0 + a) * std::log(g) - b / g + std::log(b) * a - Rf_lgammafn(a);
}

std::unique_ptr<GPrior> makeGPrior(SEXP object) {
  std::string cls;
  if (Rf_isS4(object)) {
    SEXP classes = Rf_getAttrib(object, R_ClassSymbol);
    if (TYPEOF(classes) == STRSXP && Rf_length(classes) > 0) {
      // Only the first class string is compared, so an object whose own class is a subclass of
      // these reaches the final throw, as does a non-S4 object, for which cls stays empty.
      cls = CHAR(STRING_ELT(classes, 0));
    }
  }
  if (cls == "HypergnPrior") {
    const Rcpp::S4 prior(object);
    const double a = Rcpp::as<double>(prior.slot("a"));
    const int n = asInt(prior.slot("n"));
    return std::make_unique<HypergnPrior>(a, n);
  }
  if (cls == "HypergPrior") {
    const Rcpp::S4 prior(object);
    return std::make_unique<HypergPrior>(Rcpp::as<double>(prior.slot("a")));
  }
  if (cls == "InvGammaGPrior") {
    const Rcpp::S4 prior(object);
    const double a = Rcpp::as<double>(prior.slot("a"));
    const double b = Rcpp::as<double>(prior.slot("b"));
    return std::make_unique<InvGammaGPrior>(a, b);
  }
  if (cls == "CustomGPrior") {
    const Rcpp::S4 prior(object);
    SEXP function = prior.slot("logDens");
    // Checked before the prior is built, so a wrong slot fails here and not at the first density
    // evaluation.
    if (!Rf_isFunction(function)) {
      throw std::invalid_argument("slot \"logDens\" of the \"CustomGPrior\" must be a function");
    }
    return std::make_unique<CustomGPrior>(function);
  }
  throw std::invalid_argument("g-prior not implemented!");
}

}  // namespace quillmoor
