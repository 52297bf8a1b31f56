// The conditional marginal density of z with its IWLS restart, the Laplace
// step over the coefficients and the higher-order correction.
#include "glm/z_density.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "boundary/convert.h"
#include "numerics/linalg.h"

namespace quillmoor {

namespace {

// A double as printf's %g writes it, with "nan" for every NaN.
std::string formatDouble(double x) {
  if (std::isnan(x)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", x);
  return buffer;
}

}  // namespace

NegLogUnnormZDens::NegLogUnnormZDens(const ModelPar& model_,
                                     const GlmModelData& data_, bool debug_,
                                     bool higherOrderCorrection_,
                                     unsigned int nIter_)
    : model(model_),
      data(data_),
      iwls(model_, data_, false, 1.4901161193847656e-08, debug_),
      debug(debug_),
      higherOrderCorrection(higherOrderCorrection_),
      nIter(nIter_) {}

double NegLogUnnormZDens::operator()(double z, double tolerance) {
  return guardedEvaluate(z, tolerance);
}

double NegLogUnnormZDens::guardedEvaluate(double z, double tolerance) {
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: Computing function call NegLogUnnormZDens(%f) ...",
            z);
  }
  const double g = std::exp(z);
  if (g == 0.0) throw std::domain_error("g numerically zero");
  try {
    return evaluate(z, g, tolerance);
  } catch (const std::domain_error& error) {
    if (debug) {
      Rprintf("For z=%f, the density value could not be computed because\n%s",
              z, error.what());
    }
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "for z=%f", z);
    rWarning(std::string(buffer) +
             ", the density value could not be computed for the following "
             "model:\n" +
             model.print() + "\nCheck for near-collinearity of covariates.");
    return R_NaN;
  }
}

arma::vec NegLogUnnormZDens::tangentRhs(const arma::vec& coefs,
                                        double g) const {
  const int nLin = iwls.nLin;
  arma::vec rhs(iwls.nCoefs, arma::fill::zeros);
  if (nLin > 0) {
    const arma::mat A =
        arma::symmatl(iwls.unscaledPriorPrec.submat(1, 1, nLin, nLin));
    rhs.subvec(1, nLin) = A * coefs.subvec(1, nLin) / g;
  }
  return rhs;
}

double NegLogUnnormZDens::logZPrior(double z) const {
  return data.gPrior->logDens(std::exp(z)) + z;
}

namespace {

// d mu / d eta and its derivative in eta, with the clamps of the links (a
// clamped quantity is constant, so its derivative is 0).
void linkDerivatives(LinkType link, double eta, double& mu, double& m,
                     double& dm) {
  const double eps = 2.220446049250313e-16;
  switch (link) {
    case LinkType::logit:
      if (eta < -30.0 || eta > 30.0) {
        mu = eta < 0.0 ? 2.2204460492503126e-16 : 0.9999999999999998;
        m = eps;
        dm = 0.0;
      } else {
        const double e = std::exp(eta);
        mu = e / (1.0 + e);
        m = e / ((1.0 + e) * (1.0 + e));
        dm = m * (1.0 - 2.0 * mu);
      }
      return;
    case LinkType::probit: {
      const double thresh = 8.125890664701906;
      mu = Rf_pnorm5(std::fmin(std::fmax(eta, -thresh), thresh), 0.0, 1.0, 1, 0);
      const double d = Rf_dnorm4(eta, 0.0, 1.0, 0);
      m = std::fmax(d, eps);
      dm = d > eps ? -eta * d : 0.0;
      return;
    }
    case LinkType::cloglog: {
      mu = std::fmax(std::fmin(-std::expm1(-std::exp(eta)), 1.0 - eps), eps);
      const double e = std::exp(std::fmin(eta, 700.0));
      const double d = e * std::exp(-e);
      m = std::fmax(d, eps);
      dm = d > eps ? d * (1.0 - e) : 0.0;
      return;
    }
    case LinkType::log: {
      const double e = std::exp(eta);
      mu = std::fmax(e, eps);
      m = mu;
      dm = e > eps ? e : 0.0;
      return;
    }
    case LinkType::identity:
      mu = eta;
      m = 1.0;
      dm = 0.0;
      return;
    case LinkType::inverse:
      mu = 1.0 / eta;
      m = (-1.0 / eta) / eta;
      dm = 2.0 / (eta * eta * eta);
      return;
  }
}

// Variance function and its derivative in mu.
void varianceDerivatives(FamilyType family, double mu, double& v, double& dv) {
  switch (family) {
    case FamilyType::binomial:
      v = (1.0 - mu) * mu;
      dv = 1.0 - 2.0 * mu;
      return;
    case FamilyType::poisson:
      v = mu;
      dv = 1.0;
      return;
    case FamilyType::gaussian:
      v = 1.0;
      dv = 0.0;
      return;
  }
}

}  // namespace

arma::vec NegLogUnnormZDens::startCoefs(double z) const {
  // The second-order Taylor expansion of the path of the mode at the
  // converged z nearest to z.
  const Solution* nearest = nullptr;
  for (const Solution& s : solutions) {
    if (nearest == nullptr || std::fabs(s.z - z) < std::fabs(nearest->z - z)) {
      nearest = &s;
    }
  }
  const double h = z - nearest->z;
  return nearest->coefs + h * nearest->tangent + (0.5 * h * h) * nearest->curve;
}

double NegLogUnnormZDens::evaluate(double z, double g, double tolerance) {
  unsigned int n;
  if (!solutions.empty()) {
    n = iwls.startFromCoefs(nIter, g, startCoefs(z), tolerance);
  } else {
    n = iwls.startWithLastLinPred(nIter, g);
  }
  totalIwlsIterations += n - 1;
  bool converged = n <= nIter;
  if (!converged) {
    n = iwls.startWithNewLinPred(2 * nIter, g, data.linPredStart);
    totalIwlsIterations += n - 1;
    converged = n <= 2 * nIter;
    if (!converged && debug) {
      Rprintf("\nnNegLogUnnormZDens: IWLS did not converge in %d iterations "
              "(even after restart)!",
              static_cast<int>(2 * nIter));
    }
  }
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: finished after %d IWLS iterations",
            static_cast<int>(n));
  }

  // The log posterior at the coefficients the last iteration started from,
  // with the log-likelihood of its pass: at convergence within the
  // tolerance of the mode, and no further pass over the data.
  double logPost = iwls.lastStartLogUnPosteriorDens(z);
  if (std::isnan(logPost)) {
    logPost = iwls.computeLogUnPosteriorDens(Parameter(iwls.results.coefs, z));
  }
  double f = 0.5 * iwls.results.logPrecDet - iwls.nCoefs * M_LN_SQRT_2PI -
             logPost;

  uncorrected = f;
  if (higherOrderCorrection && data.canonicalLink) {
    const double c = higherOrderCorrectionTerm();
    if (debug) {
      Rprintf("\nNegLogUnnormZDens: Higher-order correction factor is %f",
              1.0 + c);
    }
    if (c > -1.0) {
      f -= std::log1p(c);
    } else {
      rWarning(
          "negative value for correction factor! We are not using the higher "
          "order correction here.");
    }
  }

  if (!std::isfinite(f)) {
    throw std::domain_error("NegLogUnnormZDens() got non-finite result " +
                            formatDouble(f) + " for z=" + formatDouble(z));
  }
  if (converged && !iwls.isNullModel) {
    // The tangent t = H^-1 K beta of the path of the mode, and its second
    // derivative, from differentiating H t = K beta once more:
    // H t' = 2 K t - K beta - X' (dw/deta s^2), s = X t (the expected
    // information stands in for the observed one of non-canonical links;
    // this is only a start).
    const arma::mat& L = iwls.results.qFactor;
    const arma::vec kb = tangentRhs(iwls.results.coefs, g);
    arma::vec tangent = kb;
    potrs(false, L, tangent);
    const arma::vec s = iwls.design * tangent;
    arma::vec ws(iwls.nObs);
    for (unsigned int i = 0; i < iwls.nObs; ++i) {
      double mu = 0.0, m = 0.0, dm = 0.0, v = 0.0, dv = 0.0;
      linkDerivatives(data.linkType, iwls.results.linPred[i], mu, m, dm);
      varianceDerivatives(data.familyType, mu, v, dv);
      const double a = iwls.invSqrtDispersions[i] * iwls.invSqrtDispersions[i];
      ws[i] = (2.0 * m * dm * v - m * m * m * dv) / (v * v) * a * s[i] * s[i];
    }
    arma::vec curve = 2.0 * tangentRhs(tangent, g) - kb - iwls.design.t() * ws;
    potrs(false, L, curve);
    if (tangent.is_finite() && curve.is_finite()) {
      solutions.push_back(Solution{z, iwls.results.coefs, tangent, curve});
    }
  }
  return f;
}


bool NegLogUnnormZDens::valueAndDerivatives(double z, double& f, double& f0,
                                            double& d1, double& d2) {
  f = guardedEvaluate(z, 0.0);
  f0 = uncorrected;
  d1 = d2 = R_NaN;
  if (!std::isfinite(f) || iwls.isNullModel) return false;
  const double g = std::exp(z);
  const int p = iwls.nCoefs;
  const int nLin = iwls.nLin;
  const int nObs = static_cast<int>(iwls.nObs);
  const arma::mat& L = iwls.results.qFactor;
  const arma::vec& beta = iwls.results.coefs;

  // Per observation: dw/deta of the weight w = m^2 / (V phi_i), and the
  // difference r between the expected and the observed information,
  // a_i (y_i - mu_i) d(m/V)/deta with a_i = 1 / phi_i (0 for canonical
  // links and the Gaussian identity).
  dWeight.set_size(nObs);
  infoGap.set_size(nObs);
  const arma::vec& y = data.distribution->y;
  const bool exactInfo =
      data.canonicalLink || (data.familyType == FamilyType::gaussian &&
                             data.linkType == LinkType::identity);
  for (int i = 0; i < nObs; ++i) {
    double mu = 0.0, m = 0.0, dm = 0.0, v = 0.0, dv = 0.0;
    linkDerivatives(data.linkType, iwls.results.linPred[i], mu, m, dm);
    varianceDerivatives(data.familyType, mu, v, dv);
    const double a = iwls.invSqrtDispersions[i] * iwls.invSqrtDispersions[i];
    dWeight[i] = (2.0 * m * dm * v - m * m * m * dv) / (v * v) * a;
    infoGap[i] = exactInfo ? 0.0 : a * (y[i] - mu) * (dm / v - m * m * dv / (v * v));
  }

  // K beta, the tangent t = Hobs^-1 K beta of the mode and q = beta_L' A
  // beta_L. Hobs = H - X' diag(r) X is the observed information; its solve
  // refines the one with the factor of H (stopped if it does not contract).
  const arma::vec kb = tangentRhs(beta, g);
  arma::vec t = kb;
  potrs(false, L, t);
  if (!exactInfo) {
    const arma::mat Lt = arma::trimatl(L);
    double lastNorm = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 30; ++k) {
      const arma::vec xt = iwls.design * t;
      arma::vec residual = kb - Lt * (Lt.t() * t) +
                           iwls.design.t() * (infoGap % xt);
      potrs(false, L, residual);
      const double norm = arma::norm(residual, "inf");
      if (!(norm < lastNorm)) break;
      t += residual;
      lastNorm = norm;
      if (norm <= 1e-12 * (1.0 + arma::norm(t, "inf"))) break;
    }
  }
  const double q = g * arma::dot(beta, kb);
  const double kbt = arma::dot(kb, t);

  // tr(H^-1 K) = |L^-1 E|^2 / g and tr((H^-1 K)^2) = |E' H^-1 E|^2 / g^2,
  // with E E' the linear block A of the prior precision.
  arma::mat E(p, nLin, arma::fill::zeros);
  E.rows(1, nLin) = arma::trimatl(iwls.linPrecChol);
  trs(false, false, L, E);
  const double tr1 = arma::accu(E % E) / g;
  const arma::mat EtE = E.t() * E;
  const double tr2 = arma::accu(EtE % EtE) / (g * g);

  // Trace term of the weights: sum_i h_i (dw_i / d eta_i) s_i with the
  // leverages h_i = x_i' H^-1 x_i and s = X t, the change of the linear
  // predictor with z.
  const arma::vec s = iwls.design * t;
  const double* X = iwls.design.memptr();
  const int B = 128;
  block.resize(static_cast<std::size_t>(B) * p);
  double trW = 0.0;
  for (int i0 = 0; i0 < nObs; i0 += B) {
    const int b = std::min(B, nObs - i0);
    for (int r = 0; r < b; ++r) {
      for (int c = 0; c < p; ++c) {
        block[static_cast<std::size_t>(r) * p + c] =
            X[static_cast<std::size_t>(c) * nObs + i0 + r];
      }
    }
    trsRaw(false, false, p, b, L.memptr(), p, block.data(), p);
    for (int r = 0; r < b; ++r) {
      const double* a = block.data() + static_cast<std::size_t>(r) * p;
      double h = 0.0;
      for (int c = 0; c < p; ++c) h += a[c] * a[c];
      trW += h * dWeight[i0 + r] * s[i0 + r];
    }
  }

  // The prior of z by central differences (it may be an R function).
  const double h = 1e-4;
  const double pMinus = logZPrior(z - h), p0 = logZPrior(z),
               pPlus = logZPrior(z + h);
  const double prior1 = (pPlus - pMinus) / (2.0 * h);
  const double prior2 = (pPlus - 2.0 * p0 + pMinus) / (h * h);

  d1 = 0.5 * trW - 0.5 * tr1 + 0.5 * nLin - 0.5 * q / g - prior1;
  d2 = 0.5 * tr1 - 0.5 * tr2 + 0.5 * q / g - kbt - prior2;
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: derivatives at z=%f: %g, %g", z, d1, d2);
  }
  return std::isfinite(d1) && std::isfinite(d2);
}

void correctionCumulants(FamilyType family, double mu, double& k3, double& k4,
                         double& k6) {
  if (family == FamilyType::binomial) {
    const double k2 = mu * (1.0 - mu);
    k3 = k2 * (1.0 - 2.0 * mu);
    k4 = k2 * (1.0 - 6.0 * k2);
    k6 = k4 * (1.0 - 12.0 * k2) - 12.0 * k3 * k3;
  } else if (family == FamilyType::poisson) {
    k3 = k4 = k6 = mu;
  } else {
    throw std::invalid_argument("Higher order correction not implemented for this family.");
  }
}

double NegLogUnnormZDens::higherOrderCorrectionTerm() const {
  double k3, k4, k6;
  correctionCumulants(data.familyType, 0.5, k3, k4, k6);  // checks the family
  const arma::mat& L = iwls.results.qFactor;
  const int p = iwls.nCoefs;
  const int nObs = static_cast<int>(iwls.nObs);
  const double* X = iwls.design.memptr();
  // Blocks of rows: column r of the solve is L^-1 x_r for row x_r of the
  // design, so its squared norm is x_r' H^-1 x_r.
  const int B = 128;
  std::vector<double> solved(static_cast<std::size_t>(B) * p);
  arma::vec k3d(nObs);
  double S4 = 0.0, S6 = 0.0;
  for (int i0 = 0; i0 < nObs; i0 += B) {
    const int b = std::min(B, nObs - i0);
    for (int r = 0; r < b; ++r) {
      for (int c = 0; c < p; ++c) {
        solved[static_cast<std::size_t>(r) * p + c] =
            X[static_cast<std::size_t>(c) * nObs + i0 + r];
      }
    }
    trsRaw(false, false, p, b, L.memptr(), p, solved.data(), p);
    for (int r = 0; r < b; ++r) {
      const int i = i0 + r;
      const double* a = solved.data() + static_cast<std::size_t>(r) * p;
      double d = 0.0;
      for (int c = 0; c < p; ++c) d += a[c] * a[c];
      double mu = 0.0, m = 0.0, dm = 0.0;
      linkDerivatives(data.linkType, iwls.results.linPred[i], mu, m, dm);
      correctionCumulants(data.familyType, mu, k3, k4, k6);
      k3d[i] = k3 * d;
      S4 += k4 * d * d;
      S6 += k6 * d * d * d;
    }
  }
  // t = sum_i k3_i d_i x_i, then q = t' H^-1 t.
  arma::vec t = iwls.design.t() * k3d;
  trs(false, false, L, t);
  const double q = arma::dot(t, t);
  return 0.20833333333333334 * q +
         (-0.125 * S4 - 0.020833333333333332 * S6);
}

}  // namespace quillmoor
