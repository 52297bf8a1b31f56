// Reading the computation options.
#include "glm/computation.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "boundary/convert.h"

namespace quillmoor {

namespace {

// The value is coerced to logical first, so a number such as 1 passes as TRUE. NA and any length
// other than one, including that of NULL, throw.
bool asFlag(SEXP x, const char* name) {
  const Rcpp::LogicalVector v(x);
  if (v.size() != 1 || v[0] == NA_LOGICAL) {
    throw std::invalid_argument(std::string("computation option \"") + name +
                                "\" must be TRUE or FALSE");
  }
  return v[0] != 0;
}

GaussHermite readRule(SEXP x) {
  const Rcpp::List rule = asList(x);
  const std::vector<double> nodes =
      Rcpp::as<std::vector<double>>(getElement(rule, "nodes"));
  const std::vector<double> weights =
      Rcpp::as<std::vector<double>>(getElement(rule, "weights"));
  if (nodes.size() != weights.size()) {
    throw std::invalid_argument(
        "computation option \"gaussHermite\": \"nodes\" and \"weights\" must "
        "have the same length");
  }
  return GaussHermite(nodes, weights);
}

// An optional number of the list: `fallback` when the element is absent.
double optionalNumber(const Rcpp::List& list, const char* name,
                      double fallback) {
  // The name is tested first because indexing an Rcpp list by a missing name throws. An element
  // that is present but NULL also yields the fallback.
  if (!list.containsElementNamed(name)) return fallback;
  const SEXP x = list[name];
  if (Rf_isNull(x)) return fallback;
  // Only doubles pass: an integer such as 5L is rejected, not converted. NaN and infinities get
  // through, so range checks are left to the constructor.
  if (!Rf_isReal(x) || Rf_length(x) != 1) {
    throw std::invalid_argument(std::string("computation option \"") + name +
                                "\" must be a single number");
  }
  return REAL(x)[0];
}

}  // namespace

// Reads the required elements first, then the optional ones. An optional flag that is absent keeps
// the default member initialiser from the class.
Computation::Computation(SEXP options) {
  const Rcpp::List list = asList(options);
  verbose = asFlag(getElement(list, "verbose"), "verbose");
  debug = asFlag(getElement(list, "debug"), "debug");
  nGaussHermite = asInt(getElement(list, "nGaussHermite"));
  gaussHermite = readRule(getElement(list, "gaussHermite"));
  useOpenMP = asFlag(getElement(list, "useOpenMP"), "useOpenMP");
  higherOrderCorrection =
      asFlag(getElement(list, "higherOrderCorrection"), "higherOrderCorrection");
  // NULL has to be caught here, since asFlag would reject its zero length. The two flags after
  // this one follow the same pattern.
  if (list.containsElementNamed("observedInformation") &&
      !Rf_isNull(list["observedInformation"])) {
    observedInformation =
        asFlag(list["observedInformation"], "observedInformation");
  }
  if (list.containsElementNamed("profileIntegration") &&
      !Rf_isNull(list["profileIntegration"])) {
    profileIntegration = asFlag(list["profileIntegration"], "profileIntegration");
  }
  if (list.containsElementNamed("coefficientQuadrature") &&
      !Rf_isNull(list["coefficientQuadrature"])) {
    coefficientQuadrature = asFlag(list["coefficientQuadrature"], "coefficientQuadrature");
  }
  screenMargin = optionalNumber(list, "screenMargin", R_PosInf);
  // The negated comparison also rejects NaN, which a test for screenMargin <= 0 would let through.
  if (!(screenMargin > 0.0)) {
    throw std::invalid_argument(
        "computation option \"screenMargin\" must be a positive number or Inf");
  }
  // NaN is a legitimate value here, the one that turns screening off, and plus infinity is
  // accepted too. Only minus infinity is refused.
  screenReference = optionalNumber(list, "screenReference", R_NaN);
  if (screenReference == R_NegInf) {
    throw std::invalid_argument(
        "computation option \"screenReference\" must not be -Inf");
  }
}

}  // namespace quillmoor
