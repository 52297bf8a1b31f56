// IWLS for generalised additive models with a g-prior on the linear
// coefficients and fixed normal priors on the spline coefficients.
#include "glm/iwls.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "numerics/linalg.h"

namespace quillmoor {

namespace {

const double LOG_SQRT_2PI = 0.9189385332046728;

void checkConfiguration(const ModelPar& model, int nCovs) {
  if (static_cast<int>(model.config.size()) != nCovs) {
    std::ostringstream msg;
    msg << "the model configuration has " << model.config.size()
        << " entries but the data have " << nCovs << " covariates";
    throw std::invalid_argument(msg.str());
  }
  for (double d : model.config) {
    if (!(d >= 0.0)) {
      throw std::invalid_argument(
          "the degrees of freedom of a model configuration must be 0, 1 or "
          "above 1");
    }
  }
}

double twiceSumLogDiag(const arma::mat& factor) {
  double sum = 0.0;
  const arma::uword n = std::min(factor.n_rows, factor.n_cols);
  for (arma::uword i = 0; i < n; ++i) sum += std::log(factor(i, i));
  return 2.0 * sum;
}

}  // namespace

Iwls::Iwls(const ModelPar& model, const GlmModelData& data_, bool omitZPrior_,
           double epsilon_, bool debug_)
    : isNullModel(false),
      omitZPrior(omitZPrior_),
      nObs(static_cast<unsigned int>(data_.nObs)),
      data(data_),
      epsilon(epsilon_),
      debug(debug_),
      nLin(0),
      nSpline(0),
      dimZ(0),
      nCoefs(1),
      logUnscaledPriorPrecDet(0.0) {
  checkConfiguration(model, data.nCovs);
  double sum = 0.0;
  for (double d : model.config) sum += d;
  isNullModel = (sum == 0.0);
  invSqrtDispersions = 1.0 / arma::sqrt(data.dispersions);

  std::vector<arma::uword> linear;
  std::vector<int> smooth;
  for (int j = 0; j < data.nCovs; ++j) {
    if (model.config[j] > 0.0) linear.push_back(j);
    if (model.config[j] > 1.0) smooth.push_back(j);
  }
  nLin = static_cast<int>(linear.size());
  nSpline = static_cast<int>(smooth.size());
  const int K = data.dimSplineBasis;
  dimZ = K * nSpline;
  nCoefs = 1 + nLin + dimZ;

  results.linPred = data.linPredStart;
  results.coefs.zeros(nCoefs);
  results.qFactor.zeros(nCoefs, nCoefs);
  results.logPrecDet = 0.0;
  unscaledPriorPrec.zeros(nCoefs, nCoefs);
  design.set_size(nObs, nCoefs);
  design.col(0).ones();
  if (isNullModel) return;

  const arma::vec& sqrtW = data.sqrtWeightMatrixEntries;

  // Linear part: A = Xlin' W0 Xlin, lower triangle.
  const arma::mat Xlin = data.X.cols(arma::uvec(linear));
  design.cols(1, nLin) = Xlin;
  const arma::mat Xw = Xlin.each_col() % sqrtW;
  arma::mat A(nLin, nLin, arma::fill::zeros);
  syrk(false, true, 1.0, Xw, 0.0, A);

  // Spline part: A -= Xlin' W0 Z (Z' W0 Z + D^-1)^-1 Z' W0 Xlin.
  if (nSpline > 0) {
    arma::mat Zt(dimZ, nObs);
    arma::mat M(dimZ, dimZ, arma::fill::zeros);
    sqrtInvRho.set_size(dimZ);
    double sumLogRho = 0.0;
    for (int k = 0; k < nSpline; ++k) {
      const int sk = smooth[k];
      Zt.rows(k * K, (k + 1) * K - 1) = data.zMatrices[sk].t();
      for (int e = k; e < nSpline; ++e) {
        M.submat(k * K, e * K, (k + 1) * K - 1, (e + 1) * K - 1) =
            data.zCrossProducts[sk][smooth[e] - sk];
      }
      const double rho = data.getSmoothingParameter(sk, model.config[sk]);
      for (int j = k * K; j < (k + 1) * K; ++j) {
        M(j, j) += 1.0 / rho;
        sqrtInvRho[j] = std::sqrt(1.0 / rho);
        unscaledPriorPrec(nLin + 1 + j, nLin + 1 + j) = 1.0 / rho;
      }
      sumLogRho += std::log(rho);
    }
    logUnscaledPriorPrecDet = -K * sumLogRho;
    design.cols(nLin + 1, nCoefs - 1) = Zt.t();

    potrf(true, M);
    trs(true, true, M, Zt);
    Zt.each_row() %= sqrtW.t();
    const arma::mat C = Zt * Xw;
    syrk(false, true, -1.0, C, 1.0, A);
  }

  unscaledPriorPrec.submat(1, 1, nLin, nLin) = arma::symmatl(A);
  linPrecChol = A;
  potrf(false, linPrecChol);
  logUnscaledPriorPrecDet += twiceSumLogDiag(linPrecChol);
}

unsigned int Iwls::startWithLastLinPred(unsigned int nIterations, double g) {
  unsigned int counter = 1;
  if (nIterations > 0) {
    const Link& link = *data.linkFunction;
    const Distribution& distribution = *data.distribution;
    const arma::vec& y = data.Y;
    const arma::vec& offsets = data.offsets;
    workingResponse.set_size(nObs);
    sqrtWeights.set_size(nObs);
    arma::mat& Q = results.qFactor;
    arma::vec oldCoefs;
    for (;;) {
      for (unsigned int i = 0; i < nObs; ++i) {
        const double eta = results.linPred[i];
        const double mu = link.linkinv(eta);
        const double m = link.mu_eta(eta);
        workingResponse[i] = (eta - offsets[i]) + (y[i] - mu) / m;
        sqrtWeights[i] =
            m / std::sqrt(distribution.variance(mu)) * invSqrtDispersions[i];
      }
      weightedDesign = design.each_col() % sqrtWeights;

      Q = unscaledPriorPrec;
      if (!isNullModel && nLin > 0) Q.submat(1, 1, nLin, nLin) /= g;
      syrk(false, true, 1.0, weightedDesign, 1.0, Q);
      potrf(false, Q);
      for (int c = 1; c < nCoefs; ++c) Q.col(c).head(c).zeros();

      oldCoefs = results.coefs;
      results.coefs =
          weightedDesign.t() * (sqrtWeights % workingResponse);
      potrs(false, Q, results.coefs);
      results.linPred = design * results.coefs + offsets;

      const bool converged =
          counter > 1 && convergenceMeasure(oldCoefs, results.coefs) < epsilon;
      ++counter;
      if (counter == nIterations + 1 || converged) break;
    }
  }
  results.logPrecDet = twiceSumLogDiag(results.qFactor);
  return counter;
}

double Iwls::convergenceMeasure(const arma::vec& old, const arma::vec& now) {
  double change = 0.0;
  for (arma::uword j = 0; j < old.n_elem; ++j) {
    const double c = std::fabs(old[j] - now[j]) / (std::fabs(now[j]) + 0.01);
    if (c > change) change = c;
  }
  return change;
}

unsigned int Iwls::startWithNewLinPred(unsigned int nIterations, double g,
                                       const arma::vec& linPred) {
  if (linPred.n_elem != nObs) {
    throw std::invalid_argument(
        "Iwls: the starting linear predictor needs one entry per observation");
  }
  if (&linPred != &results.linPred) results.linPred = linPred;
  return startWithLastLinPred(nIterations, g);
}

unsigned int Iwls::startWithNewCoefs(unsigned int nIterations, double g,
                                     const arma::vec& coefs) {
  if (static_cast<int>(coefs.n_elem) != nCoefs) {
    throw std::invalid_argument(
        "Iwls: the starting coefficients need one entry per coefficient");
  }
  const arma::vec linPred = design * coefs + data.offsets;
  return startWithNewLinPred(nIterations, g, linPred);
}

double Iwls::computeLogUnPosteriorDens(const Parameter& p) const {
  if (static_cast<int>(p.coefs.n_elem) != nCoefs) {
    throw std::invalid_argument(
        "Iwls: the parameter needs one entry per coefficient");
  }
  const arma::vec eta = design * p.coefs + data.offsets;
  arma::vec mu(nObs);
  for (unsigned int i = 0; i < nObs; ++i) {
    mu[i] = data.linkFunction->linkinv(eta[i]);
  }
  double r = data.distribution->loglik(mu.memptr());
  if (isNullModel) return r;

  const double g = std::exp(p.z);
  arma::vec linCoefs = p.coefs.subvec(1, nLin);
  trmv(false, true, linPrecChol, linCoefs);
  const double qL = arma::dot(linCoefs, linCoefs);
  double qS = 0.0;
  if (dimZ >= 1) {
    const arma::vec u = p.coefs.subvec(nLin + 1, nCoefs - 1) % sqrtInvRho;
    qS = arma::dot(u, u);
  }
  r += 0.5 * (logUnscaledPriorPrecDet - 2.0 * (dimZ + nLin) * LOG_SQRT_2PI -
              nLin * p.z - qL / g - qS);
  if (!omitZPrior) r += data.gPrior->logDens(g) + p.z;
  return r;
}

}  // namespace quillmoor
