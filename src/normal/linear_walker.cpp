// The stack of Cholesky columns of the linear models of a normal space.
#include "normal/linear_walker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "normal/additive_walker.h"

namespace quillmoor {

// Scores linear models in sequence, reusing the factor columns that a model shares with the one
// before it. logMargLik compares the configuration with the stack, pops every level from the
// highest changed covariate down, pushes the included ones back, and reads the fit from the last
// running sum in wss. Models the factor cannot settle go through fromScratch to the data's own
// evaluation. walkerOf chooses this walker or the additive one by linearOnlySpace.
LinearWalker::LinearWalker(const ModelData& data_)
    : data(data_),
      nCovs(data_.nCovs),
      nCols(data_.design.nColumns),
      gram(static_cast<std::size_t>(nCols) * nCols,
           std::numeric_limits<double>::quiet_NaN()),
      stacked(nCovs, 0),
      R(static_cast<std::size_t>(nCols) * nCols),
      w(nCols),
      wss(nCols),
      bayesFactors(data_.gPrior, data_.nObs, data_.nCovs >= TABLE_MIN_COVARIATES) {
  levelCov.reserve(nCovs);
  levelEnd.reserve(nCovs);
  cols.reserve(nCols);
  halfLogC = (data.nObs - 1) / 2.0 * std::log(data.sumSquaresY);
}

// A not-a-number entry means not yet computed; storing both (a, b) and (b, a) lets either order
// hit the cache.
double LinearWalker::cross(int a, int b) {
  double& g = gram[a + static_cast<std::size_t>(b) * nCols];
  if (std::isnan(g)) {
    g = data.design.linearCross(a, b);
    gram[b + static_cast<std::size_t>(a) * nCols] = g;
  }
  return g;
}

void LinearWalker::push(int cov) {
  const int first = data.design.firstColumn(cov);
  const int last = first + data.design.columnCount(cov);
  for (int c = first; c < last; ++c) {
    const std::size_t k = cols.size();
    cols.push_back(c);
    // The column is still listed in cols, so the model size stays right and nTrusted < cols.size()
    // marks the model for fromScratch.
    if (nTrusted < k) continue;  // above an untrusted pivot: not formed
    // R^T r = X_I'x_c by forward substitution, then the pivot.
    double* rk = &R[k * nCols];
    const double gcc = cross(c, c);
    double diag = gcc;
    double wk = data.Xty[c];
    for (std::size_t i = 0; i < k; ++i) {
      const double* ri = &R[i * nCols];
      double s = cross(cols[i], c);
      for (std::size_t l = 0; l < i; ++l) s -= ri[l] * rk[l];
      rk[i] = s / ri[i];
      diag -= rk[i] * rk[i];
      wk -= rk[i] * w[i];
    }
    // Written as a negation so that a not-a-number pivot is rejected too.
    if (!(diag > SAFE_RATIO * gcc)) continue;  // nTrusted stays at k
    rk[k] = std::sqrt(diag);
    w[k] = wk / rk[k];
    wss[k] = (k > 0 ? wss[k - 1] : 0.0) + w[k] * w[k];
    nTrusted = k + 1;
  }
  levelCov.push_back(cov);
  levelEnd.push_back(static_cast<int>(cols.size()));
  stacked[cov] = 1;
}

double LinearWalker::fromScratch(const ModelPar& model, double* extras) {
  ++nScratch;
  double R2 = std::numeric_limits<double>::quiet_NaN();
  const double value = data.getLogMargLik(model, R2);
  extras[0] = R2;
  return value;
}

double LinearWalker::logMargLik(const ModelPar& model, double* extras) {
  const std::vector<double>& config = model.config;
  if (config.size() < static_cast<std::size_t>(nCovs)) {
    return fromScratch(model, extras);  // which refuses it
  }
  // The highest covariate whose inclusion differs from the stack's.
  int top = -1;
  // The scan goes on after top is found, because any entry above 1 must leave before the stack is
  // touched.
  for (int j = nCovs - 1; j >= 0; --j) {
    if (config[j] > 1) return fromScratch(model, extras);
    if (top < 0 && (config[j] > 0) != (stacked[j] != 0)) top = j;
  }
  // With 5, 3, 1 stacked and a model of 5, 2, 1, top is 3: levels 1 and 3 go, 5 stays, then 2 and
  // 1 are pushed.
  while (!levelCov.empty() && levelCov.back() <= top) {
    stacked[levelCov.back()] = 0;
    levelCov.pop_back();
    levelEnd.pop_back();
  }
  cols.resize(levelEnd.empty() ? 0 : static_cast<std::size_t>(levelEnd.back()));
  // Once an untrusted column is popped, nTrusted equals the stack size again and push resumes
  // forming columns.
  nTrusted = std::min(nTrusted, cols.size());
  for (int j = top; j >= 0; --j) {
    if (config[j] > 0) push(j);
  }

  extras[0] = std::numeric_limits<double>::quiet_NaN();
  const int n = data.nObs;
  const int p = static_cast<int>(cols.size());
  if (n < p + 1) return std::numeric_limits<double>::quiet_NaN();
  if (p == 0) {
    extras[0] = 0.0;
    return -(n - 1) / 2.0 * std::log(data.sumSquaresY);
  }
  if (nTrusted < cols.size()) return fromScratch(model, extras);
  const double C = data.sumSquaresY;
  const double explained = wss[p - 1];
  const double W = std::max(C - explained, 0.0) / C;
  // At n = p + 1 the Bayes factor does not depend on W, so a tiny share needs no second
  // evaluation.
  if (W < ROWS_MARGIN * data.rowsBelowShare() && p + 1 < n) return fromScratch(model, extras);
  const double ratio = explained / C;
  const double R2 = ratio > 1.0 ? 1.0 : ratio;
  extras[0] = R2;
  return 0.0 - halfLogC + bayesFactors.logBF(p, R2, W);
}

bool linearOnlySpace(const ModelData& data) {
  bool anyContinuous = false;
  for (int j = 0; j < data.nCovs; ++j) {
    if (data.continuousFlags[j]) anyContinuous = true;
  }
  // Without continuous covariates the degrees are not consulted.
  if (!anyContinuous) return true;
  for (int d : data.degrees) {
    if (d > 1) return false;
  }
  return true;
}

std::unique_ptr<ModelWalker> walkerOf(const ModelData& data) {
  if (!linearOnlySpace(data)) return std::unique_ptr<ModelWalker>(new AdditiveWalker(data));
  return std::unique_ptr<ModelWalker>(new LinearWalker(data));
}

}  // namespace quillmoor
