// The six links.
#include "glm/links.h"

#include <RcppArmadillo.h>
#include <Rmath.h>

#include <cmath>
#include <stdexcept>

namespace quillmoor {

namespace {
// Turns a link name into a LinkType and that into a Link object the caller owns. Its linkfun maps
// the mean to the linear predictor, linkinv maps back, and mu_eta is the derivative of linkinv.
// The links defined here floor linkinv and mu_eta near DBL_EPS, so that neither reaches zero.
const double DBL_EPS = 2.220446049250313e-16;
}  // namespace

LinkType parseLink(const std::string& name) {
  if (name == "logit") return LinkType::logit;
  if (name == "probit") return LinkType::probit;
  if (name == "cloglog") return LinkType::cloglog;
  if (name == "inverse") return LinkType::inverse;
  if (name == "log") return LinkType::log;
  if (name == "identity") return LinkType::identity;
  throw std::invalid_argument("Link not implemented!");
}

std::unique_ptr<Link> makeLink(LinkType type) {
  switch (type) {
    case LinkType::logit:
      return std::make_unique<LogitLink>();
    case LinkType::probit:
      return std::make_unique<ProbitLink>();
    case LinkType::cloglog:
      return std::make_unique<CloglogLink>();
    case LinkType::log:
      return std::make_unique<LogLink>();
    case LinkType::identity:
      return std::make_unique<IdentityLink>();
    case LinkType::inverse:
      return std::make_unique<InverseLink>();
  }
  // Reached only if type holds none of the enumerators, since each case returns.
  throw std::invalid_argument("Link not implemented!");
}

double LogitLink::linkfun(double mu) const {
  // The end points pass and give -Inf and Inf; NaN also passes and stays NaN.
  if (mu < 0.0 || mu > 1.0) {
    throw std::invalid_argument("logit link: the mean must lie in [0, 1]");
  }
  return std::log(mu / (1.0 - mu));
}

double LogitLink::linkinv(double eta) const {
  // The cut also avoids Inf / Inf for huge eta. The mean jumps here, from about 9.4e-14 at -30 to
  // 2.2e-16 just below.
  if (eta < -30.0) return 2.2204460492503126e-16;
  if (eta > 30.0) return 0.9999999999999998;
  const double e = std::exp(eta);
  return e / (1.0 + e);
}

double LogitLink::mu_eta(double eta) const {
  if (eta > 30.0 || eta < -30.0) return DBL_EPS;
  const double e = std::exp(eta);
  return e / ((1.0 + e) * (1.0 + e));
}

// About 8.1259, the normal quantile at which the lower tail equals DBL_EPS; z_density.cpp repeats
// it as a literal.
ProbitLink::ProbitLink() : thresh(-Rf_qnorm5(DBL_EPS, 0.0, 1.0, 1, 0)) {}

double ProbitLink::linkfun(double mu) const {
  return Rf_qnorm5(mu, 0.0, 1.0, 1, 0);
}

double ProbitLink::linkinv(double eta) const {
  // fmax drops a NaN, so a NaN eta is treated as -thresh.
  return Rf_pnorm5(std::fmin(std::fmax(eta, -thresh), thresh), 0.0, 1.0, 1, 0);
}

double ProbitLink::mu_eta(double eta) const {
  return std::fmax(Rf_dnorm4(eta, 0.0, 1.0, 0), DBL_EPS);
}

double CloglogLink::linkfun(double mu) const {
  return std::log(-std::log(1.0 - mu));
}

double CloglogLink::linkinv(double eta) const {
  // expm1 keeps the digits that 1 - exp(-x) would lose for small x.
  return std::fmax(std::fmin(-std::expm1(-std::exp(eta)), 1.0 - DBL_EPS),
                   DBL_EPS);
}

double CloglogLink::mu_eta(double eta) const {
  // Beyond about 709.8 exp overflows and the product would be Inf * 0.
  const double e = std::fmin(eta, 700.0);
  return std::fmax(std::exp(e) * std::exp(-std::exp(e)), DBL_EPS);
}

double LogLink::linkfun(double mu) const { return std::log(mu); }

double LogLink::linkinv(double eta) const {
  // Only the lower end is clamped: eta = -40 gives DBL_EPS, not 4.2e-18.
  return std::fmax(std::exp(eta), DBL_EPS);
}

double LogLink::mu_eta(double eta) const {
  return std::fmax(std::exp(eta), DBL_EPS);
}

}  // namespace quillmoor
